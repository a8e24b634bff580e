// "PDF import settings…": whether pages without text are read by OCR and in which languages, the
// confidence below which an OCR page is warned about, and the page, decoded-data and time limits
// of one import. OK checks every field and stores the settings; a bad field keeps the dialog open
// with a message that names it.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "import/import_pipeline.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace liro {
class KeyValueStore;
}

namespace liro::ui {

inline constexpr const char* kPdfImportSettingsTitle = "PDF import settings";
inline constexpr const char* kPdfImportSettingsCommand = "PDF import settings…";

class PdfImportSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows the settings stored in `settings` (the defaults without one). `installedLanguages` are
  // the OCR languages whose data is installed, which the languages field is checked against.
  PdfImportSettingsDialog(KeyValueStore* settings, std::vector<std::string> installedLanguages,
                          QWidget* parent = nullptr);

  // The settings the fields show (the reader and the OCR resolution stay as stored).
  PdfImportSettings fieldSettings() const;
  // The message shown for the last refused OK, empty when none.
  QString errorText() const;

  // Checks the fields and stores them; closes on success. False, with the message shown and the
  // field in question focused, when a field is bad or the settings cannot be stored.
  bool save();
  // Puts the default values in the fields (not stored until OK).
  void restoreDefaults();

 private:
  void showSettings(const PdfImportSettings& pdf);
  void showError(const QString& text, QWidget* field);
  void updateLanguagesEnabled();

  KeyValueStore* settings_ = nullptr;
  std::vector<std::string> installed_;
  PdfImportSettings loaded_;
  QCheckBox* ocr_ = nullptr;
  QLineEdit* languages_ = nullptr;
  QLabel* languagesHint_ = nullptr;
  QSpinBox* confidence_ = nullptr;
  QSpinBox* maxPages_ = nullptr;
  QSpinBox* maxDecodedMb_ = nullptr;
  QSpinBox* maxSeconds_ = nullptr;
  QLabel* error_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace liro::ui
