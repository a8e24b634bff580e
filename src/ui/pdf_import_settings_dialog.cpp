/*
 * Shows the stored PDF import settings in a form and writes them back on OK. The constructor
 * builds and connects the fields and only then loads the settings, keeping them in loaded_ as the
 * base for values that have no field. OK runs save, which checks the numbers, then the languages
 * if OCR is on, and then writes what fieldSettings gathers. The first failure shows one message
 * and leaves the dialog open, while Cancel closes it without writing.
 */
#include "ui/pdf_import_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

#include "store/key_value_store.h"
#include "import/pdf_ocr.h"
#include "store/pdf_import_settings.h"

namespace liro::ui {

namespace {

// The bounds are cut to int, as QSpinBox takes no other type. save() quotes the same range
// constants in its messages, so box and message agree.
QSpinBox* makeSpinBox(const char* objectName, PdfSettingRange range, const QString& suffix, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(objectName);
  box->setRange(static_cast<int>(range.min), static_cast<int>(range.max));
  box->setSuffix(suffix);
  box->setGroupSeparatorShown(false);
  box->setAccelerated(true);
  return box;
}

QString joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << QString::fromStdString(name);
  return list.join(", ");
}

}  // namespace

// The store is kept as a plain pointer and used again by save(), so it has to live as long as the
// dialog can be accepted. Null is allowed; save() then refuses with a message.
PdfImportSettingsDialog::PdfImportSettingsDialog(KeyValueStore* settings, std::vector<std::string> installedLanguages,
                                                 QWidget* parent)
    : QDialog(parent), settings_(settings), installed_(std::move(installedLanguages)) {
  setObjectName("PdfImportSettingsDialog");
  setWindowTitle(kPdfImportSettingsTitle);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);

  auto* form = new QFormLayout();
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  ocr_ = new QCheckBox("Read pages without text by OCR", this);
  ocr_->setObjectName("PdfOcrCheck");
  form->addRow(ocr_);

  languages_ = new QLineEdit(this);
  languages_->setObjectName("PdfOcrLanguagesField");
  languages_->setPlaceholderText("eng+kor");
  languages_->setMinimumWidth(220);
  form->addRow("OCR languages", languages_);
  languagesHint_ = new QLabel(this);
  languagesHint_->setObjectName("PdfOcrLanguagesHint");
  languagesHint_->setWordWrap(true);
  languagesHint_->setProperty("panelStatus", "ok");
  languagesHint_->setText(installed_.empty() ? QString("No OCR language data is installed.")
                                             : "Names joined by \"+\". Installed: " + joined(installed_));
  form->addRow(QString(), languagesHint_);

  confidence_ = makeSpinBox("PdfOcrMinConfidence", kPdfOcrMinConfidenceRange, " %", this);
  confidence_->setToolTip("A page read by OCR with a lower mean confidence is listed among the import's warnings.");
  form->addRow("Warn below OCR confidence", confidence_);
  maxPages_ = makeSpinBox("PdfMaxPages", kPdfMaxPagesRange, " pages", this);
  form->addRow("Page limit", maxPages_);
  maxDecodedMb_ = makeSpinBox("PdfMaxDecodedMb", kPdfMaxDecodedMbRange, " MB", this);
  maxDecodedMb_->setToolTip("The most data the file's compressed contents may unpack to.");
  form->addRow("Decoded data limit", maxDecodedMb_);
  maxSeconds_ = makeSpinBox("PdfMaxSeconds", kPdfMaxSecondsRange, " s", this);
  form->addRow("Time limit", maxSeconds_);
  layout->addLayout(form);

  error_ = new QLabel(this);
  error_->setObjectName("PdfSettingsError");
  error_->setWordWrap(true);
  error_->setProperty("panelStatus", "error");
  error_->setAccessibleDescription("alert");
  error_->hide();
  layout->addWidget(error_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                      QDialogButtonBox::RestoreDefaults,
                                  this);
  layout->addWidget(buttons_);
  // OK goes to save() and not straight to accept(), so the dialog closes only after the checks and
  // the write have succeeded.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] { save(); });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // This button has the reset role, which raises neither accepted nor rejected, so it needs its
  // own connection.
  connect(buttons_->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { restoreDefaults(); });
  connect(ocr_, &QCheckBox::toggled, this, [this] { updateLanguagesEnabled(); });
  // A message stays until the user changes something.
  auto clearError = [this] { error_->hide(); };
  connect(languages_, &QLineEdit::textEdited, this, clearError);
  connect(ocr_, &QCheckBox::toggled, this, clearError);
  for (QSpinBox* box : {confidence_, maxPages_, maxDecodedMb_, maxSeconds_}) {
    // An emptied box keeps its old value, so valueChanged could stay silent while the user
    // corrects the text; textChanged does not.
    connect(box, &QSpinBox::textChanged, this, clearError);
  }

  // Runs last, when the fields and their connections exist.
  loaded_ = readPdfImportSettings(settings_);
  showSettings(loaded_);
}

void PdfImportSettingsDialog::showSettings(const PdfImportSettings& pdf) {
  ocr_->setChecked(pdf.ocr);
  languages_->setText(QString::fromStdString(pdf.ocrLanguages));
  // setValue holds a number to the range of its box, so a stored value outside it shows as the
  // nearest bound.
  confidence_->setValue(static_cast<int>(pdf.ocrMinConfidence));
  maxPages_->setValue(static_cast<int>(pdf.maxPages));
  maxDecodedMb_->setValue(static_cast<int>(decodedLimitMb(pdf)));
  maxSeconds_->setValue(static_cast<int>(pdf.maxSeconds));
  // Called directly as well, because setChecked raises no toggled signal when the box already has
  // that state.
  updateLanguagesEnabled();
  error_->hide();
}

void PdfImportSettingsDialog::restoreDefaults() {
  PdfImportSettings defaults;
  // What is not shown here stays as it was.
  defaults.reader = loaded_.reader;
  defaults.ocrDpi = loaded_.ocrDpi;
  // Only the fields change here; loaded_ keeps the stored values, so Cancel still discards the
  // defaults.
  showSettings(defaults);
}

void PdfImportSettingsDialog::updateLanguagesEnabled() {
  languages_->setEnabled(ocr_->isChecked());
  languagesHint_->setEnabled(ocr_->isChecked());
}

PdfImportSettings PdfImportSettingsDialog::fieldSettings() const {
  // Starting from the loaded set carries the reader and ocrDpi through, which have no field here.
  PdfImportSettings pdf = loaded_;
  pdf.ocr = ocr_->isChecked();
  // With OCR on, the trimmed text is taken as it stands, even when it is no valid list. save() has
  // checked it by then, but another caller gets it unchecked.
  const std::string languages = languages_->text().trimmed().toStdString();
  // With OCR off the languages are not used; text that is not a list of names keeps the stored one.
  if (pdf.ocr || splitOcrLanguages(languages)) pdf.ocrLanguages = languages;
  pdf.ocrMinConfidence = confidence_->value();
  pdf.maxPages = static_cast<std::size_t>(maxPages_->value());
  // The field counts megabytes and the setting bytes; showSettings converts the other way with
  // decodedLimitMb.
  pdf.maxDecodedBytes = decodedLimitBytes(maxDecodedMb_->value());
  pdf.maxSeconds = maxSeconds_->value();
  return pdf;
}

// isHidden asks about the label itself, so the message is returned even while the dialog is not on
// screen.
QString PdfImportSettingsDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// The field is null for a failure that belongs to no field. Both casts then give null too, and
// nothing is focused or selected. Otherwise the text is selected so that typing replaces it.
void PdfImportSettingsDialog::showError(const QString& text, QWidget* field) {
  error_->setText(text);
  error_->show();
  if (field) field->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  if (auto* box = qobject_cast<QSpinBox*>(field)) box->selectAll();
}

bool PdfImportSettingsDialog::save() {
  // A spin box whose text is empty or out of its range holds its last good value: the text is
  // what the user sees, so it is what is checked.
  struct NumberField {
    QSpinBox* box;
    const char* name;
    PdfSettingRange range;
  };
  const NumberField numbers[] = {{confidence_, "The OCR confidence", kPdfOcrMinConfidenceRange},
                                 {maxPages_, "The page limit", kPdfMaxPagesRange},
                                 {maxDecodedMb_, "The decoded data limit", kPdfMaxDecodedMbRange},
                                 {maxSeconds_, "The time limit", kPdfMaxSecondsRange}};
  for (const NumberField& field : numbers) {
    if (!field.box->hasAcceptableInput()) {
      showError(QString("%1 must be a whole number from %2 to %3.").arg(field.name).arg(field.range.min).arg(field.range.max),
                field.box);
      return false;
    }
  }
  // Belongs with the languages rule in fieldSettings(): OCR off skips the check here, and there it
  // keeps text that is no list of names out of the settings.
  if (ocr_->isChecked()) {
    const std::string languages = languages_->text().trimmed().toStdString();
    if (const auto problem = ocrLanguagesProblem(languages, installed_)) {
      showError(QString::fromStdString(*problem), languages_);
      return false;
    }
  }
  const PdfImportSettings pdf = fieldSettings();
  if (!settings_) {
    showError("The settings cannot be saved: the settings file is not open.", nullptr);
    return false;
  }
  // A failed write becomes a message here instead of an exception leaving a Qt slot, and loaded_
  // keeps the earlier settings.
  try {
    writePdfImportSettings(*settings_, pdf);
  } catch (const std::exception& e) {
    showError(QString("The settings could not be saved: %1").arg(QString::fromUtf8(e.what())), nullptr);
    return false;
  }
  // Set only once the write has returned, so loaded_ does not run ahead of the store.
  loaded_ = pdf;
  accept();
  return true;
}

}  // namespace liro::ui
