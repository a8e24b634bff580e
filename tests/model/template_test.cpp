/*
 * Checks template manifests from validation to the document created from them. The tests start
 * from validManifest, change what they need, and compare formatted issues, exception contents or
 * the resulting document. Creating from a template validates the manifest and its schema
 * compatibility before it writes to persistence. Fixed clocks make the new timestamps exact, so
 * they can be told apart from those in the template.
 */
#include <gtest/gtest.h>

#include "model/template.h"

using liro::Json;

namespace {
// The entry document has its own workspace, folder, order, times and a custom meta member. These
// differ from the creation defaults, so the tests can tell which values are kept and which are
// replaced. The manifest has no "fields" member; the table test adds one.
Json validManifest() {
  liro::CreateDocumentOptions options;
  options.id = "entry";
  options.workspaceId = "template-workspace";
  options.title = "Weekly report";
  options.folderId = "template-folder";
  options.orderIndex = 4;
  options.now = "2025-01-01T00:00:00.000Z";
  options.meta = Json{{"custom", "kept"}};
  Json manifest = Json::object();
  manifest["kind"] = "liro.template";
  manifest["schema_version"] = 1;
  manifest["id"] = "weekly";
  manifest["name"] = "Weekly";
  manifest["version"] = "1.0.0";
  manifest["created_at"] = "2025-01-01T00:00:00.000Z";
  manifest["updated_at"] = "2025-01-01T00:00:00.000Z";
  manifest["compatible_document_schema_versions"] = Json::array({1});
  manifest["entry_document"] = liro::createDocumentRecord(options);
  return manifest;
}

std::string issuesOf(const Json& manifest) {
  return liro::formatIssues(liro::validateTemplateManifest(manifest).issues);
}
}  // namespace

TEST(ValidateTemplateManifest, TableOfFindings) {
  // Each change is a function and not a JSON patch, so that a row can also erase members or reach
  // into the entry document.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* issues;
  } cases[] = {
      {"valid", [](Json&) {}, ""},
      {"no fields is fine", [](Json& m) { m.erase("fields"); }, ""},
      {"fields object", [](Json& m) { m["fields"] = Json::object(); }, "fields fields must be an array"},
      {"required as text",
       [](Json& m) { m["fields"] = Json::array({Json{{"id", "a"}, {"label", "A"}, {"kind", "text"}, {"required", "yes"}}}); },
       "fields.0.required field required must be a boolean"},
      {"field not object and empty members",
       [](Json& m) { m["fields"] = Json::array({5, Json{{"id", ""}}}); },
       "fields.0 field must be an object; fields.1.id field id must be a non-empty string; fields.1.label field "
       "label must be a non-empty string; fields.1.kind field kind must be a non-empty string"},
      {"no compatible list", [](Json& m) { m.erase("compatible_document_schema_versions"); },
       "compatible_document_schema_versions compatible_document_schema_versions must be a number array"},
      {"text in compatible list",
       [](Json& m) { m["compatible_document_schema_versions"] = Json::array({1, "2", "3"}); },
       "compatible_document_schema_versions compatible_document_schema_versions must contain only numbers"},
      {"schema version 2", [](Json& m) { m["schema_version"] = 2; },
       "schema_version schema_version must be 1; schema_version unsupported template schema version"},
      {"entry title empty", [](Json& m) { m["entry_document"]["title"] = ""; },
       "entry_document.title title must be a non-empty string"},
      {"entry not object", [](Json& m) { m["entry_document"] = "x"; }, "entry_document entry_document must be an object"},
      {"kind and names",
       [](Json& m) {
         // Three members are broken in different ways: a wrong kind, a number for a name and a
         // missing time. A missing member and one of the wrong type give the same message.
         m["kind"] = "liro.document";
         m["name"] = 3;
         m.erase("updated_at");
       },
       "kind kind must be liro.template; name name must be a non-empty string; updated_at updated_at must be a "
       "non-empty string"},
  };
  // The rows show how far checking goes: after a field that is no object the next field is still
  // checked, but a compatible list with two strings gives one finding for the whole list. A schema
  // version of 2 gives two findings at one path, and findings inside the entry document have
  // "entry_document." before their path.
  for (const auto& c : cases) {
    Json manifest = validManifest();
    // A complete field is added before the change runs, so the unchanged row also covers a valid
    // field, and the row that erases "fields" has something to erase.
    manifest["fields"] = Json::array({Json{{"id", "owner"}, {"label", "Owner"}, {"kind", "text"}, {"required", true}}});
    c.change(manifest);
    EXPECT_EQ(issuesOf(manifest), c.issues) << c.name;
  }
  // As with documents, a value that is no object gives one issue at "$".
  auto listResult = liro::validateTemplateManifest(Json::array());
  ASSERT_EQ(listResult.issues.size(), 1u);
  EXPECT_EQ(listResult.issues[0], (liro::ValidationIssue{"$", "template manifest must be an object"}));
}

TEST(ParseTemplateManifest, ThrowsWithTheFixedMessage) {
  Json manifest = validManifest();
  manifest["id"] = "";
  try {
    liro::parseTemplateManifest(manifest);
    // Reached only when the call returns without throwing, which would otherwise let the test pass
    // unnoticed.
    FAIL();
  } catch (const liro::TemplateManifestValidationError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid .liro-template manifest: id id must be a non-empty string");
    EXPECT_EQ(e.name(), "TemplateManifestValidationError");
    // The text for users replaces the English prefix but keeps the formatted issues, so the detail
    // is the same in both.
    EXPECT_EQ(*liro::describeTemplateRefusal(e), "템플릿 형식이 올바르지 않습니다: id id must be a non-empty string");
  }
}

// This manifest is valid in form; just its list lacks document schema 1. That is why the error has
// a type of its own, which carries the template's id and the versions it does support.
TEST(AssertTemplateCompatible, RefusesOtherVersions) {
  Json manifest = validManifest();
  manifest["compatible_document_schema_versions"] = Json::array({2});
  try {
    liro::assertTemplateCompatible(manifest);
    FAIL();
  } catch (const liro::TemplateCompatibilityError& e) {
    EXPECT_EQ(std::string(e.what()), "Template weekly is not compatible with document schema 1");
    EXPECT_EQ(e.manifestId(), "weekly");
    EXPECT_EQ(e.compatibleDocumentSchemaVersions(), Json::array({2}));
    EXPECT_EQ(*liro::describeTemplateRefusal(e), "문서 스키마 1와 호환되지 않는 템플릿입니다.");
  }
  // An unrelated exception gives no text, so callers need their own wording for failures that are
  // not template refusals.
  EXPECT_FALSE(liro::describeTemplateRefusal(std::runtime_error("disk")).has_value());
}

// Instantiating sets updated_at to the given time and keeps the template's created_at. Creating a
// document, tested below, sets both.
TEST(InstantiateTemplate, CopiesTheEntryWithNow) {
  auto result = liro::instantiateTemplate(validManifest(), liro::Clock::fixedIso("2026-03-03T03:03:03.333Z"));
  EXPECT_EQ(result.document["updated_at"], "2026-03-03T03:03:03.333Z");
  EXPECT_EQ(result.document["created_at"], "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(result.manifest["id"], "weekly");
}

TEST(CreateDocumentFromTemplate, CommitsAFreshDocument) {
  liro::InMemoryDocumentPersistence persistence;
  liro::CreateFromTemplateOptions options;
  options.persistence = &persistence;
  options.source = Json{{"id", "tpl"}, {"manifest", validManifest()}, {"origin", "bundled"}};
  options.now = liro::Clock::fixedIso("2026-04-04T04:04:04.444Z");
  auto first = liro::createDocumentFromTemplate(options);
  // The same options serve twice. Each call draws a new id after the "tpl-" prefix, which comes
  // from the source's id, so the second document does not replace the first and persistence holds
  // two.
  auto second = liro::createDocumentFromTemplate(options);
  const auto& doc = first.document;
  EXPECT_EQ(doc["id"].get<std::string>().rfind("tpl-", 0), 0u);
  EXPECT_NE(doc["id"], second.document["id"]);
  // The template's workspace is replaced by the local one, while folder and order come from the
  // entry document because the options set neither. All three times are set to the clock's, and
  // the custom meta member survives.
  EXPECT_EQ(doc["workspace_id"], "local-workspace");
  EXPECT_EQ(doc["folder_id"], "template-folder");
  EXPECT_EQ(doc["order_index"], 4);
  EXPECT_EQ(doc["created_at"], "2026-04-04T04:04:04.444Z");
  EXPECT_EQ(doc["updated_at"], "2026-04-04T04:04:04.444Z");
  EXPECT_EQ(doc["meta_json"]["lastOpenedAt"], "2026-04-04T04:04:04.444Z");
  EXPECT_EQ(doc["meta_json"]["custom"], "kept");
  EXPECT_EQ(doc["title"], "Weekly report");
  EXPECT_EQ(first.source["origin"], "bundled");
  EXPECT_EQ(persistence.size(), 2u);

  // Explicit options win over the template's values, and a chosen id is used as given, without the
  // source prefix.
  options.documentId = "chosen";
  options.folderId = "f2";
  options.orderIndex = -1;
  auto chosen = liro::createDocumentFromTemplate(options);
  EXPECT_EQ(chosen.document["id"], "chosen");
  EXPECT_EQ(chosen.document["folder_id"], "f2");
  EXPECT_EQ(chosen.document["order_index"], -1);
}

TEST(CreateDocumentFromTemplate, RefusesBeforeWriting) {
  liro::InMemoryDocumentPersistence persistence;
  liro::CreateFromTemplateOptions options;
  options.persistence = &persistence;
  Json manifest = validManifest();
  manifest["compatible_document_schema_versions"] = Json::array({2});
  options.source = Json{{"id", "tpl"}, {"manifest", manifest}};
  EXPECT_THROW(liro::createDocumentFromTemplate(options), liro::TemplateCompatibilityError);
  // Without a manifest the source fails validation, so the exception differs from the one for an
  // incompatible version.
  options.source = Json{{"id", "tpl"}};
  EXPECT_THROW(liro::createDocumentFromTemplate(options), liro::TemplateManifestValidationError);
  // Neither refused call may leave a document behind, so both checks have to run before the write.
  EXPECT_EQ(persistence.size(), 0u);
}

TEST(MakePrefixedId, PrefixHyphenUuid) {
  std::string id = liro::makePrefixedId("abc");
  EXPECT_EQ(id.rfind("abc-", 0), 0u);
  // Four characters for "abc-" and 36 for a UUID written with its hyphens, 40 in all.
  EXPECT_EQ(id.size(), 4u + 36u);
}
