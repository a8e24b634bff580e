/*
 * Checks how a document record is written as file text, how such text is read back or refused, and
 * how the commit, open and save steps use both. A valid record is built with a fixed time, and
 * many tests then change one member, so that the outcome can be traced to that change. Refusals
 * are compared by message, which joins a summary, the path of the offending member and the issue
 * text. The tests that store a record pass in a persistence object and, where the new time is
 * checked, a fixed clock.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "model/document_file.h"

using liro::Json;

namespace {
// Fixed so that the expected file text can be spelled out to the byte; it ends up in created_at,
// updated_at and lastOpenedAt.
const char* kNow = "2026-01-02T03:04:05.678Z";

liro::DocumentRecord makeDocument(const std::string& id = "doc-1", const std::string& title = "Report") {
  liro::CreateDocumentOptions options;
  options.id = id;
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = title;
  options.now = kNow;
  return liro::createDocumentRecord(options);
}

// Returns the message of a validation error, or "accepted" when parsing succeeds, so a text that
// wrongly passes shows up as a plain string mismatch. Exceptions of another type are not caught
// and fail the calling test.
std::string refusal(const std::string& text) {
  try {
    liro::parseDocumentFile(text);
  } catch (const liro::LiroDocumentValidationError& e) {
    return e.what();
  }
  return "accepted";
}
}  // namespace

TEST(SerializeDocumentFile, PrettyTextIsByteExact) {
  auto document = makeDocument();
  // The paragraph's empty content list is not in the editor's normal form, yet the expected text
  // still has it: serialising writes the body as given.
  document["body_json"] = liro::parseJson(R"({"type":"doc","content":[{"type":"paragraph","content":[]}]})");
  std::string text = liro::serializeDocumentFile(document);
  // The text has two-space indents, no line feed at the end and no app_version, which appears only
  // once the option is set.
  EXPECT_EQ(text,
            "{\n"
            "  \"kind\": \"liro.document\",\n"
            "  \"schema_version\": 1,\n"
            "  \"created_at\": \"2026-01-02T03:04:05.678Z\",\n"
            "  \"updated_at\": \"2026-01-02T03:04:05.678Z\",\n"
            "  \"document\": {\n"
            "    \"id\": \"doc-1\",\n"
            "    \"workspace_id\": \"local-workspace\",\n"
            "    \"folder_id\": null,\n"
            "    \"title\": \"Report\",\n"
            "    \"body_json\": {\n"
            "      \"type\": \"doc\",\n"
            "      \"content\": [\n"
            "        {\n"
            "          \"type\": \"paragraph\",\n"
            "          \"content\": []\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    \"body_schema_version\": 1,\n"
            "    \"meta_json\": {\n"
            "      \"viewMode\": \"split\",\n"
            "      \"scrollSync\": true,\n"
            "      \"lastOpenedAt\": \"2026-01-02T03:04:05.678Z\"\n"
            "    },\n"
            "    \"order_index\": 0,\n"
            "    \"trashed_at\": null,\n"
            "    \"created_at\": \"2026-01-02T03:04:05.678Z\",\n"
            "    \"updated_at\": \"2026-01-02T03:04:05.678Z\"\n"
            "  }\n"
            "}");
  liro::SerializeDocumentOptions compact;
  compact.pretty = false;
  compact.appVersion = "0.1.0";
  std::string compactText = liro::serializeDocumentFile(document, compact);
  // rfind with position 0 can match only at the start, so this tests a prefix. It fixes the place
  // of app_version between schema_version and created_at.
  EXPECT_EQ(compactText.rfind(R"({"kind":"liro.document","schema_version":1,"app_version":"0.1.0","created_at":)", 0),
            0u);
  EXPECT_EQ(compactText.find('\n'), std::string::npos);
}

TEST(SerializeDocumentFile, RefusesAnInvalidDocument) {
  auto document = makeDocument();
  document["title"] = "";
  try {
    liro::serializeDocumentFile(document);
    // Reached only if nothing was thrown; without it a serialiser that accepted the empty title
    // would pass unnoticed.
    FAIL();
  } catch (const liro::LiroDocumentValidationError& e) {
    EXPECT_EQ(e.name(), "LiroDocumentValidationError");
    EXPECT_EQ(e.summary(), "refused to serialize invalid .liro document");
    // The parts are the summary, a colon, the path document.title and the issue text, which names
    // the member once more.
    EXPECT_EQ(std::string(e.what()),
              "refused to serialize invalid .liro document: document.title title must be a non-empty string");
  }
}

TEST(RoundTrip, AwkwardDocumentsComeBackEqual) {
  std::vector<liro::DocumentRecord> documents;
  documents.push_back(makeDocument("emoji", std::string(79, 'a') + "😀 tail"));
  documents.push_back(makeDocument("korean", "한국어 문서 제목"));
  auto deep = makeDocument("deep");
  Json node = Json{{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", "bottom"}}})}};
  // Each round adds an object and an array, so 300 quotes make 600 levels of JSON nesting. That
  // has to stay within the parser's limit, which the 100000 levels of a later test exceed.
  for (int i = 0; i < 300; ++i) node = Json{{"type", "blockquote"}, {"content", Json::array({node})}};
  deep["body_json"] = Json{{"type", "doc"}, {"content", Json::array({node})}};
  documents.push_back(deep);
  auto extra = makeDocument("extra");
  // Covers a whole number, a fraction, a number written with an exponent, null, a line separator,
  // a tab and quotes, which must all survive being written and read.
  extra["meta_json"]["custom"] = Json{{"nested", Json::array({1, 2.5, 1e21, nullptr})}, {"s", "\u2028\t\"q\""}};
  extra["meta_json"]["export_history"] = Json::array();
  extra["order_index"] = -3.75;
  extra["unknown_member"] = "kept";
  documents.push_back(extra);
  for (const auto& document : documents) {
    for (bool pretty : {true, false}) {
      liro::SerializeDocumentOptions options;
      options.pretty = pretty;
      std::string text = liro::serializeDocumentFile(document, options);
      Json file = liro::parseDocumentFile(text);
      EXPECT_EQ(file["document"], document) << document["id"];
      // Equal values are not enough: writing the parsed record again must give the same bytes, so
      // opening and saving a file without edits leaves its text unchanged.
      EXPECT_EQ(liro::serializeDocumentFile(file["document"], options), text) << document["id"];
    }
  }
  EXPECT_EQ(liro::serializeDocumentFile(documents[0]).find("app_version"), std::string::npos);
}

TEST(ParseDocumentFile, RefusalsNameTheirSummaryAndIssues) {
  auto valid = liro::wrapDocumentFile(makeDocument());
  // Each variant starts from a fresh copy of valid, so changes do not pile up. The text comes from
  // stringifyJson because serializeDocumentFile refuses invalid documents before they could reach
  // the parser.
  auto variant = [&](auto change) {
    Json file = valid;
    change(file);
    return liro::stringifyJson(file);
  };
  // What follows "$ " is the parser's own wording, so only the prefix is compared.
  EXPECT_EQ(refusal("{").rfind("file is not valid JSON: $ ", 0), 0u);
  EXPECT_EQ(refusal(variant([](Json& f) { f["kind"] = "liro.template"; })),
            "refused to load invalid .liro document: kind kind must be liro.document");
  EXPECT_EQ(refusal(variant([](Json& f) { f["schema_version"] = 2; })),
            "refused to load invalid .liro document: schema_version schema_version must be 1");
  // With the member gone, the path is document.$, where $ stands for the document value itself; in
  // the last case below a bare $ is the whole file.
  EXPECT_EQ(refusal(variant([](Json& f) { f.erase("document"); })),
            "refused to load invalid .liro document: document.$ document must be an object");
  EXPECT_EQ(refusal(variant([](Json& f) { f["document"]["meta_json"].erase("viewMode"); })),
            "refused to load invalid .liro document: document.meta_json.viewMode viewMode must be editor, preview, "
            "or split");
  EXPECT_EQ(refusal("[]"), "refused to load invalid .liro document: $ file must be an object");
}

TEST(ParseDocumentFile, UnsupportedVersionListOnlyWhenNarrowed) {
  Json file = liro::wrapDocumentFile(makeDocument());
  liro::ParseDocumentOptions options;
  // The file has version 1, which is normally accepted. Setting the list switches to another
  // message that names the accepted versions, where the default one says "must be 1".
  options.acceptedSchemaVersions = {3, 4};
  try {
    liro::parseDocumentFile(liro::stringifyJson(file), options);
    FAIL();
  } catch (const liro::LiroDocumentValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "unsupported .liro schema_version: schema_version expected one of 3, 4 but received 1");
  }
}

TEST(ParseDocumentFile, NormalisesTheBodyVersionAndKeepsExtraMembers) {
  Json file = liro::wrapDocumentFile(makeDocument());
  // A different body version is not a reason to refuse: 3 is read as 1. The file's own
  // schema_version is stricter, as the refusal of 2 above shows.
  file["document"]["body_schema_version"] = 3;
  file["extra_top"] = true;
  Json parsed = liro::parseDocumentFile(liro::stringifyJson(file));
  EXPECT_EQ(parsed["document"]["body_schema_version"], 1);
  EXPECT_EQ(parsed["extra_top"], true);
}

TEST(ParseDocumentFile, ALoneSurrogateAsJavaScriptWritesItOpensAsTheReplacementCharacter) {
  // JSON.stringify of a string holding an unpaired surrogate writes it as an escape.
  auto document = makeDocument("doc-1", "Plan HIGH end");
  document["body_json"] = liro::parseJson(
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"xLOWy"}]}]})");
  // The words are swapped for escapes only after serialising. A backslash put into the title
  // beforehand would itself be escaped and reach the parser as ordinary text.
  std::string text = liro::serializeDocumentFile(document);
  text.replace(text.find("HIGH"), 4, "\\ud800");
  text.replace(text.find("LOW"), 3, "\\uDC01");

  Json file = liro::parseDocumentFile(text);
  // The bytes EF BF BD are U+FFFD in UTF-8. A surrogate without its partner has no valid UTF-8
  // form, so the reader has to put something in its place.
  EXPECT_EQ(file["document"]["title"], "Plan \xEF\xBF\xBD end");
  EXPECT_EQ(file["document"]["body_json"]["content"][0]["content"][0]["text"], "x\xEF\xBF\xBDy");
  EXPECT_TRUE(liro::validateDocumentFile(file).ok);
  // Written back, the character is itself.
  EXPECT_NE(liro::serializeDocumentFile(file["document"]).find("Plan \xEF\xBF\xBD end"), std::string::npos);
}

TEST(ParseDocumentFile, HostileTextsAreRefusedCleanly) {
  std::string valid = liro::serializeDocumentFile(makeDocument());
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Cuts off the closing brace of the file object and adds a member "x" before closing it again,
  // so the deep value sits inside an otherwise valid file.
  std::string deepInDocument = valid.substr(0, valid.size() - 1) + ",\"x\":" + deep + "}";
  std::string badUtf8 = valid;
  // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
  badUtf8.replace(badUtf8.find("Report"), 6, "Rep\xC3\x28rt");
  // 200 * 1024 * 1024 is the 209715200 quoted in the expected message. The table below copies the
  // string, so the test holds about 400 MiB at once.
  std::string huge(200u * 1024u * 1024u, ' ');
  const std::pair<std::string, const char*> cases[] = {
      {deep, "file is not valid JSON: $ JSON nesting exceeds"},
      {deepInDocument, "file is not valid JSON: $ JSON nesting exceeds"},
      {badUtf8, "file is not valid JSON: $ "},
      {valid.substr(0, valid.size() / 2), "file is not valid JSON: $ "},
      {huge, "file is not valid JSON: $ JSON text of 209715200 bytes exceeds the limit"},
      {"", "file is not valid JSON: $ "},
  };
  for (const auto& [text, prefix] : cases) {
    std::string message = refusal(text);
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message.substr(0, 200);
  }
}

TEST(SuggestDocumentFileName, CleansAndCuts) {
  // A run of forbidden characters becomes one underscore, so "x<>|y" gives "x_y". The limit of 80
  // leaves out the extension and counts UTF-16 units, two for the emoji: 79 + 2 = 81 is too long
  // and the emoji goes as a whole, while 78 + 2 = 80 fits and just the "b" is cut.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a_b_c.liro"},
      {"x<>|y", "x_y.liro"},
      {"   ", "untitled.liro"},
      {"", "untitled.liro"},
      {"  Quarterly report  ", "Quarterly report.liro"},
      {std::string(100, 'x'), std::string(80, 'x') + ".liro"},
      {std::string(79, 'a') + "😀b", std::string(79, 'a') + ".liro"},
      {std::string(78, 'a') + "😀b", std::string(78, 'a') + "😀.liro"},
      {"보고서: 1분기", "보고서_ 1분기.liro"},
  };
  for (const auto& [title, expected] : cases) {
    auto document = makeDocument("d", "t");
    // Set on the finished record, since some of these titles are empty and the function must give
    // a usable name for them as well.
    document["title"] = title;
    EXPECT_EQ(liro::suggestDocumentFileName(document), expected) << title;
  }
}

TEST(CommitDocument, ValidatesStampsAndStores) {
  liro::InMemoryDocumentPersistence persistence;
  auto document = makeDocument();
  document["body_schema_version"] = 4;
  auto committed = liro::commitDocument(persistence, document, liro::Clock::fixedIso("2026-05-05T05:05:05.005Z"));
  EXPECT_EQ(committed["updated_at"], "2026-05-05T05:05:05.005Z");
  EXPECT_EQ(committed["body_schema_version"], 1);
  // The store must hold the stamped record that was returned, not the one passed in.
  EXPECT_EQ(persistence.getDocument("doc-1"), committed);
  EXPECT_EQ(document["updated_at"], kNow);  // the caller's copy is untouched

  auto invalid = makeDocument("bad");
  invalid["meta_json"] = Json::array();
  try {
    liro::commitDocument(persistence, invalid);
    FAIL();
  } catch (const liro::LiroDocumentValidationError& e) {
    // The path is meta_json without a leading "document." because a bare record is validated here,
    // not a file around it.
    EXPECT_EQ(std::string(e.what()), "refused to commit invalid document: meta_json meta_json must be an object");
  }
  // Validation comes before the write, so a refused record leaves no trace in the store.
  EXPECT_FALSE(persistence.getDocument("bad").has_value());
}

namespace {
class FailingPersistence : public liro::DocumentPersistence {
 public:
  std::optional<liro::DocumentRecord> getDocument(const std::string&) override { return std::nullopt; }
  void putDocument(const liro::DocumentRecord&) override { throw std::runtime_error("disk full"); }
};
}  // namespace

TEST(CommitDocument, PersistenceErrorsPassThrough) {
  FailingPersistence persistence;
  // The record is valid, so the exception comes from putDocument and must reach the caller instead
  // of being swallowed.
  EXPECT_THROW(liro::commitDocument(persistence, makeDocument()), std::runtime_error);
}

TEST(OpenDocumentText, StoresUnderTheFileIdWithTheOpeningTime) {
  liro::InMemoryDocumentPersistence persistence;
  auto local = makeDocument("shared", "Local");
  persistence.putDocument(local);
  std::string text = liro::serializeDocumentFile(makeDocument("shared", "From file"));
  // Without a persistence object, opening is just reading: the file's own updated_at stays and the
  // stored record is untouched.
  auto opened = liro::openDocumentText(text);
  EXPECT_EQ(opened["updated_at"], kNow);
  EXPECT_EQ(persistence.getDocument("shared").value()["title"], "Local");
  auto stored = liro::openDocumentText(text, &persistence, liro::Clock::fixedIso("2027-01-01T00:00:00.000Z"));
  EXPECT_EQ(stored["updated_at"], "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(persistence.getDocument("shared").value()["title"], "From file");
  // The file's record replaced the local one with the same id, so the local title is gone and no
  // second entry appears.
  EXPECT_EQ(persistence.size(), 1u);
}

TEST(PrepareDocumentSave, ReturnsTextAndTheSameDocument) {
  auto document = makeDocument();
  auto prepared = liro::prepareDocumentSave(document);
  // Preparing a save does not stamp a new updated_at, unlike committing.
  EXPECT_EQ(prepared.document, document);
  EXPECT_EQ(prepared.text, liro::serializeDocumentFile(document));
}

TEST(LiroExtension, CaseInsensitive) {
  EXPECT_TRUE(liro::hasLiroExtension("a.LIRO"));
  // A bare extension with nothing before the dot counts, but the last case shows that the dot
  // itself is required.
  EXPECT_TRUE(liro::hasLiroExtension(".liro"));
  EXPECT_FALSE(liro::hasLiroExtension("a.liro.txt"));
  EXPECT_FALSE(liro::hasLiroExtension("liro"));
}
