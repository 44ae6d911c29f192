// salvik-carve: recovers files from a disk image or a device node.
#include <exception>
#include <string>
#include <vector>

#include "cli/carve_command.h"
#include "cli/carve_options.h"
#include "cli/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = salvik::command_line_utf8(argc, argv);
  salvik::write_utf8_output();
  try {
    salvik::CarveEnvironment env;
    env.progress_on_terminal = salvik::stderr_is_terminal();
    env.progress_escapes = salvik::stderr_takes_escapes();
    env.catch_interrupts = salvik::install_interrupt_handler;
    env.stop_requested = salvik::interrupt_requested;
    env.stopped_status = salvik::stop_exit_status;
    env.standard_input = salvik::standard_input_path();
    env.outputs_share_a_terminal = salvik::outputs_share_a_terminal();
    salvik::keep_running_when_output_closes();
    return salvik::carve_main(args, salvik::standard_output(),
                              salvik::standard_error(), env);
  } catch (const std::exception& e) {
    salvik::standard_error() << "salvik-carve: " << e.what() << std::endl;
    return salvik::EXIT_RUN_FAILED;
  }
}
