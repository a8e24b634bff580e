// Small conversions the window tests share: a text for Qt's comparisons, a record's id.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "model/document.h"

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// The id of the document, or "" for none.
inline std::string idOf(const std::optional<liro::DocumentRecord>& document) {
  return document ? liro::stringMember(*document, "id") : std::string();
}
