// salvik-carve: recovers files from a disk image or a device node.
#include <exception>
#include <iostream>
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
    env.catch_interrupts = salvik::install_interrupt_handler;
    env.stop_requested = salvik::interrupt_requested;
    env.stopped_status = salvik::stop_exit_status;
    env.standard_input = salvik::standard_input_path();
    env.outputs_share_a_terminal = salvik::outputs_share_a_terminal();
    salvik::keep_running_when_output_closes();
    return salvik::carve_main(args, std::cout, std::cerr, env);
  } catch (const std::exception& e) {
    std::cerr << "salvik-carve: " << e.what() << '\n';
    return salvik::EXIT_RUN_FAILED;
  }
}
