#include "ui/app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "finders/kinds.h"
#include "platform/platform_services.h"
#include "platform/source_device.h"

namespace salvik {
namespace {

// Rows of kinds the window shows before their grid scrolls, and the fewest
// it keeps when the window is made low.
constexpr int VISIBLE_KIND_ROWS = 9;
constexpr int MIN_KIND_ROWS = 3;
// The fewest lines the log keeps.
constexpr int MIN_LOG_LINES = 3;

// `widget` inside a cell that keeps the given padding around it, as a
// layout item for any box or grid layout.
QLayout* padded(QWidget* widget, int left, int top, int right, int bottom,
                Qt::Alignment alignment = {}) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(left, top, right, bottom);
  cell->setSpacing(0);
  cell->addWidget(widget, 0, alignment);
  return cell;
}

// A box layout without margins or spacing of its own: the padding of each
// item says all.
template <typename Box>
Box* bare(QWidget* owner = nullptr) {
  auto* box = new Box(owner);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  return box;
}

// The outer width of a read-only drop-down whose text area is `chars`
// average characters of its font wide.
int combo_width(QComboBox* combo, int chars) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = false;
  const QFontMetrics& fm = combo->fontMetrics();
  const QSize text(fm.averageCharWidth() * chars, fm.height());
  return combo->style()
      ->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo)
      .width();
}

// The same for a single-line entry.
int entry_width(QLineEdit* entry, int chars) {
  constexpr int TEXT_MARGINS = 2 * 2;  // QLineEdit's own, left and right
  QStyleOptionFrame option;
  option.initFrom(entry);
  option.lineWidth =
      entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
  const QFontMetrics& fm = entry->fontMetrics();
  const QSize text(fm.averageCharWidth() * chars + TEXT_MARGINS, fm.height());
  return entry->style()
      ->sizeFromContents(QStyle::CT_LineEdit, &option, text, entry)
      .width();
}

// A lone "&" in a label marks a keyboard shortcut; the kinds' labels mean
// the character itself.
QString literal_label(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .replace('&', "&&");
}

// Every block but the log keeps its height when the window grows.
void keep_height(QWidget* widget) {
  widget->setSizePolicy(widget->sizePolicy().horizontalPolicy(),
                        QSizePolicy::Fixed);
}

// A button whose text has room on both sides: styles pad a short text up
// to a minimum width but leave a long one ("Start recovery") tight.
QPushButton* roomy_button(const QString& text) {
  auto* button = new QPushButton(text);
  const QFontMetrics& fm = button->fontMetrics();
  const int padded = fm.horizontalAdvance(text) + 4 * fm.averageCharWidth();
  button->setMinimumWidth(std::max(button->sizeHint().width(), padded));
  return button;
}

}  // namespace

AppServices AppServices::system() {
  AppServices services;
  services.dialogs = std::make_shared<QtDialogs>();
  services.list_drives = &salvik::list_drives;
  services.no_drive_message = salvik::no_drive_message();
  services.source_access_help = &salvik::source_access_help;
  services.output_on_source_device = &salvik::output_on_source_device;
  services.make_scan = [](ScanRequest request) {
    return engine_job(std::move(request));
  };
  return services;
}

App::App(AppServices services) : services_(std::move(services)) {
  setWindowTitle("Salvik - Deleted File Recovery");
  resize(560, 600);

  stop_event = std::make_shared<StopEvent>();
  log_queue = std::make_shared<EngineEventQueue>();

  _build_ui();
  // Never so low that the blocks do not fit.
  resize(560, std::max(600, sizeHint().height()));
  _refresh_drives();

  poll_timer_ = new QTimer(this);
  poll_timer_->setSingleShot(true);
  connect(poll_timer_, &QTimer::timeout, this, &App::_poll_queue);
  poll_timer_->start(100);
}

App::~App() = default;

QString App::drive_var() const { return drive_combo->currentText(); }

QString App::drive_source() const {
  return drive_combo->currentData().toString();
}

QString App::out_var() const { return out_entry->text(); }

QString App::status_var() const { return status_label->text(); }

void App::_build_ui() {
  // Each block is padded 8 left and right and 4 above and below unless it
  // says otherwise; paddings add up between neighbours.
  auto* root = bare<QVBoxLayout>(this);

  auto* drive_frame = new QGroupBox("1. Drive");
  auto* drive_row = bare<QHBoxLayout>(drive_frame);
  drive_combo = new QComboBox;
  drive_combo->setEditable(false);
  drive_combo->setSizeAdjustPolicy(
      QComboBox::AdjustToMinimumContentsLengthWithIcon);
  drive_combo->setMinimumWidth(combo_width(drive_combo, 30));
  auto* refresh_btn = roomy_button("Refresh");
  connect(refresh_btn, &QPushButton::clicked, this, &App::_refresh_drives);
  // A disk image is a source on every system, and the only one where no
  // drive is listed.
  image_btn = roomy_button("Image file...");
  connect(image_btn, &QPushButton::clicked, this, &App::_choose_image);
  // At least 30 characters, and the row's free width besides: a Linux
  // drive's entry names its device, size and model, an image its path.
  drive_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  drive_row->addLayout(padded(drive_combo, 8, 8, 8, 8), 1);
  drive_row->addLayout(padded(refresh_btn, 4, 0, 4, 0));
  drive_row->addLayout(padded(image_btn, 4, 0, 4, 0));
  keep_height(drive_frame);
  root->addLayout(padded(drive_frame, 8, 4, 8, 4));

  auto* out_frame = new QGroupBox("2. Output folder");
  auto* out_row = bare<QHBoxLayout>(out_frame);
  out_entry = new QLineEdit(
      QDir::toNativeSeparators(QDir::homePath() + QDir::separator() + "Recup"));
  out_entry->setMinimumWidth(entry_width(out_entry, 55));
  auto* browse_btn = roomy_button("Browse...");
  connect(browse_btn, &QPushButton::clicked, this, &App::_choose_out);
  out_row->addLayout(padded(out_entry, 8, 8, 8, 8));
  out_row->addLayout(padded(browse_btn, 4, 0, 4, 0));
  out_row->addStretch(1);
  keep_height(out_frame);
  root->addLayout(padded(out_frame, 8, 4, 8, 4));

  auto* types_frame = new QGroupBox("3. File types to search for");
  auto* types_box = bare<QVBoxLayout>(types_frame);
  auto* grid_host = new QWidget;
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  for (size_t i = 0; i < KINDS.size(); ++i) {
    const Kind& kind = KINDS[i];
    auto* box = new QCheckBox(literal_label(kind.row.entry.label));
    box->setChecked(true);
    grid->addLayout(padded(box, 10, 2, 10, 2, Qt::AlignLeft),
                    static_cast<int>(i / 2), static_cast<int>(i % 2));
    check_vars.emplace_back(&kind, box);
  }
  grid->setColumnStretch(2, 1);  // the two columns stay at the left edge
  // Past a screenful of kinds the grid scrolls, so that the window still
  // fits a laptop's screen and the log keeps its lines.
  auto* types_scroll = new QScrollArea;
  types_scroll->setFrameShape(QFrame::NoFrame);
  types_scroll->setWidgetResizable(true);
  types_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  types_scroll->setWidget(grid_host);
  // On a small screen it gives up rows before the log does.
  const int grid_rows = static_cast<int>((SIGNATURES.size() + 1) / 2);
  const int grid_height = grid_host->sizeHint().height();
  auto rows_high = [&](int rows) {
    return grid_height * std::min(grid_rows, rows) / std::max(grid_rows, 1);
  };
  types_scroll->setMaximumHeight(rows_high(VISIBLE_KIND_ROWS));
  types_scroll->setMinimumHeight(rows_high(MIN_KIND_ROWS));
  types_scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  types_box->addWidget(types_scroll);
  types_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  root->addLayout(padded(types_frame, 8, 4, 8, 4));

  auto* buttons = new QWidget;
  auto* button_row = bare<QHBoxLayout>(buttons);
  start_btn = roomy_button("Start recovery");
  connect(start_btn, &QPushButton::clicked, this, &App::_start);
  stop_btn = roomy_button("Stop");
  stop_btn->setEnabled(false);
  connect(stop_btn, &QPushButton::clicked, this, &App::_stop);
  button_row->addWidget(start_btn);
  button_row->addLayout(padded(stop_btn, 8, 0, 8, 0));
  button_row->addStretch(1);
  keep_height(buttons);
  root->addLayout(padded(buttons, 8, 4, 8, 4));

  progress = new BounceBar;
  keep_height(progress);
  root->addLayout(padded(progress, 8, 4, 8, 4));

  status_label = new QLabel("Ready.");
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  keep_height(status_label);
  root->addLayout(padded(status_label, 12, 0, 12, 0));

  auto* log_frame = new QGroupBox("Log");
  auto* log_box = bare<QVBoxLayout>(log_frame);
  log_text = new QPlainTextEdit;
  log_text->setReadOnly(true);
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Words go whole to the next line; only a word wider than the area is
  // broken inside.
  log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Lines that scrolled out stay in reach: the bar shows once there are
  // any.
  log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  const int frame = log_text->frameWidth();
  const int margin = static_cast<int>(log_text->document()->documentMargin());
  // Six lines to start with; on a small screen it gives up all but three.
  const int line = log_text->fontMetrics().lineSpacing();
  log_text->setMinimumHeight(line * MIN_LOG_LINES + 2 * (frame + margin));
  log_box->addLayout(padded(log_text, 6, 6, 6, 6));
  root->addLayout(padded(log_frame, 8, 4, 8, 4), 1);
}

void App::_refresh_drives() {
  const std::vector<DriveEntry> entries = services_.list_drives();
  drive_combo->clear();
  for (const DriveEntry& entry : entries)
    drive_combo->addItem(QString::fromStdString(entry.label),
                         QString::fromStdString(entry.source));
  if (!entries.empty()) {
    drive_combo->setCurrentIndex(0);
  } else {
    _log(QString::fromStdString(services_.no_drive_message));
  }
}

void App::_choose_out() {
  const QString folder =
      services_.dialogs->choose_folder(this, chooser_start_folder(out_var()));
  if (!folder.isEmpty()) out_entry->setText(QDir::toNativeSeparators(folder));
}

void App::_choose_image() {
  const QString image = services_.dialogs->choose_image(
      this, chooser_start_folder(drive_source()));
  if (image.isEmpty()) return;
  const QString shown = QDir::toNativeSeparators(image);
  drive_combo->addItem(shown + "  (image file)", image);
  drive_combo->setCurrentIndex(drive_combo->count() - 1);
}

// The area is read-only for the user only; text put in from here needs no
// unlocking.
void App::_log(const QString& msg) {
  log_text->moveCursor(QTextCursor::End);
  log_text->insertPlainText(msg + '\n');
  log_text->moveCursor(QTextCursor::End);
  log_text->ensureCursorVisible();
  // The cursor can be in view with the last pixels of the document not:
  // the end is where the bar ends.
  QScrollBar* bar = log_text->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace salvik
