/*
 * Exercises the session kept for a document that was opened from or saved to a file: path, file
 * name, document id, a signature of the saved content and a recent list. recordNativeOpen and
 * recordNativeSave return an updated session, storeNativeSession and loadNativeSession carry it
 * through a key-value store as JSON, and hasUnsavedNativeChanges compares an open document with
 * the kept signature. Further tests cover the saved text, the question asked before closing and
 * what follows from the answer. Stamps are passed in as arguments, so the expected values don't
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/core/native_session.h"
#include "store/key_value_store.h"

using namespace liro;

namespace {
// The caller sets the id and the time, so tests can expect exact values. updatedAt goes in as
// options.now.
DocumentRecord sampleDocument(const std::string& id, const std::string& title = "Plan",
                              const std::string& updatedAt = "2026-01-01T00:00:00.000Z") {
  CreateDocumentOptions options;
  options.id = id;
  options.workspaceId = "local-workspace";
  options.title = title;
  options.now = updatedAt;
  return createDocumentRecord(options);
}
}  // namespace

TEST(NativeSession, CanonicalJsonSortsMembersByCodeUnitsAtEveryDepth) {
  Json value = Json::parse(R"({"b":1,"a":{"z":[3,{"y":true,"x":null}],"\uFF5E":"wide","\uD83D\uDE00":"pair"},"A":1.5})");
  // U+1F600 is a surrogate pair (0xD83D...) and sorts before U+FF5E in code units, unlike in bytes.
  EXPECT_EQ(canonicalJson(value),
            "{\"A\":1.5,\"a\":{\"z\":[3,{\"x\":null,\"y\":true}],\"\xF0\x9F\x98\x80\":\"pair\",\"\xEF\xBD\x9E\":\"wide\"},\"b\":1}");
}

TEST(NativeSession, SignatureIgnoresMemberOrderButSeesEveryChange) {
  DocumentRecord document = sampleDocument("doc-1");
  DocumentRecord reordered = Json::object();
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  // Inserting the keys from last to first gives the same members in another order. Only the top
  // level is reversed; nested values are copied as they are.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) reordered[*it] = document[*it];
  EXPECT_EQ(documentSignature(document), documentSignature(reordered));

  DocumentRecord stamped = document;
  // One millisecond more in updated_at is enough to change the signature, unlike
  // localCopyDiffersFromFile further down, which ignores this stamp.
  stamped["updated_at"] = "2026-01-01T00:00:00.001Z";
  EXPECT_NE(documentSignature(document), documentSignature(stamped));
}

TEST(NativeSession, SignatureIsAFixedSizeDigestAndTheOlderFullTextStillCompares) {
  DocumentRecord document = sampleDocument("doc-1");
  document["body_json"]["content"] = Json::array();
  // With 2000 paragraphs the canonical text is long, so a signature that grew with the document
  // would fail the size check below.
  for (int i = 0; i < 2000; ++i) {
    document["body_json"]["content"].push_back(
        Json{{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", "words " + std::to_string(i)}}})}});
  }
  const std::string signature = documentSignature(document);
  // The prefix has 7 characters and a SHA-256 digest in hex has 64, which makes 71 whatever the
  // size of the document.
  EXPECT_EQ(signature.size(), std::string("sha256:").size() + 64);
  EXPECT_TRUE(signature.starts_with("sha256:"));

  DocumentRecord edited = document;
  edited["title"] = "Edited";
  NativeDocumentSession session;
  session.currentPath = "/d/a.liro";
  session.currentDocumentId = "doc-1";
  // A saved signature may be the digest or the whole canonical JSON text. Both forms must be
  // recognised, or a session that holds the full text would report an untouched document as
  // changed. The open pointers refer to the two documents above, which outlive the table.
  struct Case {
    const char* name;
    std::string saved;
    const DocumentRecord* open;
    bool unsaved;
  } cases[] = {
      {"digest, unchanged", signature, &document, false},
      {"digest, edited", signature, &edited, true},
      {"full text kept by an older session, unchanged", canonicalJson(document), &document, false},
      {"full text kept by an older session, edited", canonicalJson(document), &edited, true},
  };
  for (const auto& c : cases) {
    // Path and document id are already set, because without them the answer would be false
    // whatever the signature says. Only the signature varies from row to row.
    session.savedSignature = c.saved;
    EXPECT_EQ(hasUnsavedNativeChanges(c.open, session), c.unsaved) << c.name;
    // signatureMatches makes the comparison without looking at the session, so here it must be the
    // exact opposite of unsaved.
    EXPECT_EQ(signatureMatches(*c.open, c.saved), !c.unsaved) << c.name;
  }
}

TEST(NativeSession, NormalisationKeepsUsableFieldsAndDropsBrokenEntries) {
  Json stored = Json::parse(R"({
    "currentPath": "/d/a.liro", "currentFileName": "", "currentDocumentId": 7, "savedSignature": "sig",
    "recent": [
      {"path": "/d/a.liro", "documentId": "a", "openedAt": "2026-01-01T00:00:00.000Z"},
      {"path": "/d/b.liro", "openedAt": "2026-01-01T00:00:00.000Z", "title": "No id"},
      {"path": "/d/c.liro", "documentId": "c", "openedAt": "t", "fileName": "C.liro", "title": "Cee", "savedAt": "s"},
      "junk"
    ]})");
  // Each field is judged by itself: the empty file name and the numeric document id become absent,
  // while the usable path and signature survive next to them.
  NativeDocumentSession session = normalizeNativeSession(stored);
  EXPECT_EQ(session.currentPath, std::optional<std::string>("/d/a.liro"));
  EXPECT_FALSE(session.currentFileName);
  EXPECT_FALSE(session.currentDocumentId);
  EXPECT_EQ(session.savedSignature, std::optional<std::string>("sig"));
  // Two of the four entries remain. The one for b.liro has no documentId and "junk" is not an
  // object, so index 1 is the entry for c.liro.
  ASSERT_EQ(session.recent.size(), 2u);
  // A missing file name is taken from the last part of the path and a missing title becomes
  // "Untitled", but a missing savedAt stays absent, as it says that no save was recorded.
  EXPECT_EQ(session.recent[0].fileName, "a.liro");
  EXPECT_EQ(session.recent[0].title, "Untitled");
  EXPECT_FALSE(session.recent[0].savedAt);
  EXPECT_EQ(session.recent[1].fileName, "C.liro");
  EXPECT_EQ(session.recent[1].savedAt, std::optional<std::string>("s"));

  // Valid JSON of another type than object gives the empty session instead of an exception.
  for (const char* text : {"[]", "null", "\"x\"", "12"}) {
    EXPECT_EQ(normalizeNativeSession(Json::parse(text)), NativeDocumentSession{}) << text;
  }
}

TEST(NativeSession, LoadAndStoreRoundTripAndSurviveBrokenText) {
  InMemoryKeyValueStore storage;
  EXPECT_EQ(loadNativeSession(&storage), NativeDocumentSession{});
  // A null store is accepted and reads like an empty one.
  EXPECT_EQ(loadNativeSession(nullptr), NativeDocumentSession{});

  // Text that cannot be parsed also loads as the empty session, so a caller cannot tell it from a
  // key that was never stored.
  storage.setItem(kNativeSessionKey, "{not json");
  EXPECT_EQ(loadNativeSession(&storage), NativeDocumentSession{});

  // With std::nullopt as the file name, the name comes from the path: "/d/plan.liro" gives
  // "plan.liro", as the stored JSON shows below.
  NativeDocumentSession session = recordNativeOpen({}, "/d/plan.liro", std::nullopt, sampleDocument("doc-1"),
                                                   "2026-02-01T00:00:00.000Z");
  storeNativeSession(&storage, session);
  EXPECT_EQ(loadNativeSession(&storage), session);
  Json stored = Json::parse(*storage.getItem(kNativeSessionKey));
  EXPECT_EQ(stored["currentFileName"], "plan.liro");
  EXPECT_EQ(stored["recent"][0]["documentId"], "doc-1");
  // An absent savedAt is left out of the stored entry rather than written as null.
  EXPECT_FALSE(stored["recent"][0].contains("savedAt"));
}

TEST(NativeSession, OpenAndSaveRecordTheFileTheDocumentAndARecentEntry) {
  DocumentRecord document = sampleDocument("doc-1", "Budget");
  // The backslash counts as a path separator too, so this Windows path yields "budget.liro"
  // wherever the test runs.
  NativeDocumentSession opened = recordNativeOpen({}, "C:\\docs\\budget.liro", std::nullopt, document, "t1");
  EXPECT_EQ(opened.currentFileName, std::optional<std::string>("budget.liro"));
  EXPECT_EQ(opened.currentDocumentId, std::optional<std::string>("doc-1"));
  EXPECT_EQ(opened.savedSignature, std::optional<std::string>(documentSignature(document)));
  ASSERT_EQ(opened.recent.size(), 1u);
  EXPECT_EQ(opened.recent[0].title, "Budget");
  EXPECT_EQ(opened.recent[0].openedAt, "t1");
  EXPECT_FALSE(opened.recent[0].savedAt);

  // Saving to another path moves the session there, and the given name "Other.liro" wins over
  // "other.liro" from the path. The old path keeps its own recent entry although both entries
  // belong to doc-1, so sharing a document id does not make two entries duplicates.
  NativeDocumentSession saved = recordNativeSave(opened, "/d/other.liro", "Other.liro", document, "t2");
  EXPECT_EQ(saved.currentPath, std::optional<std::string>("/d/other.liro"));
  EXPECT_EQ(saved.currentFileName, std::optional<std::string>("Other.liro"));
  ASSERT_EQ(saved.recent.size(), 2u);
  // A save stamps openedAt as well as savedAt, whereas opening leaves savedAt empty.
  EXPECT_EQ(saved.recent[0].openedAt, "t2");
  EXPECT_EQ(saved.recent[0].savedAt, std::optional<std::string>("t2"));
  EXPECT_EQ(saved.recent[1].path, "C:\\docs\\budget.liro");
}

TEST(NativeSession, ASavedFileNamesNoApplicationVersion) {
  // The Korean title makes the round trip at the end cover text outside ASCII.
  DocumentRecord document = sampleDocument("saved", "회의록");
  const PreparedDocumentSave prepared = prepareNativeDocumentSave(document);
  EXPECT_EQ(prepared.document, document);
  // The text is read as plain JSON first, so the check sees the envelope members exactly as they
  // were written.
  const Json file = parseJson(prepared.text);
  EXPECT_FALSE(file.contains("app_version")) << prepared.text.substr(0, 200);
  // The envelope members in their order, then the document as it is.
  std::vector<std::string> members;
  for (const auto& [name, value] : file.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"kind", "schema_version", "created_at", "updated_at", "document"}));
  EXPECT_EQ(prepared.text, serializeDocumentFile(document));
  EXPECT_EQ(parseDocumentFile(prepared.text)["document"], document);
}

TEST(NativeSession, RecentListKeepsEightNewestFirstWithoutDuplicates) {
  NativeDocumentSession session;
  // Nine opens overflow the list by one: f1, the oldest, drops off the end and f9 down to f2
  // remain.
  for (int i = 1; i <= 9; ++i) {
    session = recordNativeOpen(session, "/d/f" + std::to_string(i) + ".liro", std::nullopt,
                               sampleDocument("doc-" + std::to_string(i)), "t" + std::to_string(i));
  }
  ASSERT_EQ(session.recent.size(), 8u);
  EXPECT_EQ(session.recent.front().path, "/d/f9.liro");
  EXPECT_EQ(session.recent.back().path, "/d/f2.liro");

  // Opening the last entry again moves it to the front with the new stamp t10. Its old entry must
  // go, or the list would hold f2 twice and lose another file; f9 slips to index 1.
  session = recordNativeOpen(session, "/d/f2.liro", std::nullopt, sampleDocument("doc-2"), "t10");
  ASSERT_EQ(session.recent.size(), 8u);
  EXPECT_EQ(session.recent.front().path, "/d/f2.liro");
  EXPECT_EQ(session.recent.front().openedAt, "t10");
  EXPECT_EQ(std::count_if(session.recent.begin(), session.recent.end(),
                          [](const RecentDocumentEntry& e) { return e.path == "/d/f2.liro"; }),
            1);
  EXPECT_EQ(session.recent[1].path, "/d/f9.liro");
}

TEST(NativeSession, UnsavedChangesOnlyForTheSessionsOwnDocumentAfterAChange) {
  DocumentRecord document = sampleDocument("doc-1");
  NativeDocumentSession session = recordNativeOpen({}, "/d/a.liro", std::nullopt, document, "t");
  DocumentRecord edited = document;
  edited["title"] = "Edited";
  DocumentRecord other = sampleDocument("doc-2");
  other["title"] = "Edited elsewhere";

  // The last three rows take one part away from the "edited" case, which is otherwise unsaved.
  // Without a path, a signature or a document id there is nothing to compare with, so the answer
  // is false. Each lambda changes its own copy of the session, which keeps the rows independent.
  struct Case {
    const char* name;
    const DocumentRecord* document;
    NativeDocumentSession session;
    bool unsaved;
  } cases[] = {
      {"no document", nullptr, session, false},
      {"as opened", &document, session, false},
      {"edited", &edited, session, true},
      {"another document", &other, session, false},
      {"no current path", &edited, [&] { auto s = session; s.currentPath.reset(); return s; }(), false},
      {"no signature", &edited, [&] { auto s = session; s.savedSignature.reset(); return s; }(), false},
      {"no document id", &edited, [&] { auto s = session; s.currentDocumentId.reset(); return s; }(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasUnsavedNativeChanges(c.document, c.session), c.unsaved) << c.name;
}

TEST(NativeSession, LocalCopyDiffersOnTitleBodyOrMetaButNotOnStamps) {
  DocumentRecord file = sampleDocument("doc-1");
  // updated_at and lastOpenedAt can differ while the content is the same, so they must not count
  // as a difference, but any other change tried here does. The "body" row relies on a new document
  // whose content is not already an empty array.
  struct Case {
    const char* name;
    std::function<void(DocumentRecord&)> change;
    bool differs;
  } cases[] = {
      {"same", [](DocumentRecord&) {}, false},
      {"newer updated_at", [](DocumentRecord& d) { d["updated_at"] = "2027-01-01T00:00:00.000Z"; }, false},
      {"opened stamp", [](DocumentRecord& d) { d["meta_json"]["lastOpenedAt"] = "2027-01-01T00:00:00.000Z"; }, false},
      {"title", [](DocumentRecord& d) { d["title"] = "Local"; }, true},
      {"body", [](DocumentRecord& d) { d["body_json"]["content"] = Json::array(); }, true},
      {"meta", [](DocumentRecord& d) { d["meta_json"]["viewMode"] = "preview"; }, true},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh copy of the file's document, so changes don't add up.
    DocumentRecord stored = file;
    c.change(stored);
    EXPECT_EQ(localCopyDiffersFromFile(stored, file), c.differs) << c.name;
  }
}

TEST(NativeSession, ParseUnsavedChoice) {
  struct Case {
    const char* text;
    UnsavedChangesChoice choice;
  } cases[] = {
      {"Save", UnsavedChangesChoice::Save},       {"YES", UnsavedChangesChoice::Save},
      {" Don't Save ", UnsavedChangesChoice::Discard}, {"dont save", UnsavedChangesChoice::Discard},
      {"Discard", UnsavedChangesChoice::Discard}, {"no", UnsavedChangesChoice::Discard},
      {"Later", UnsavedChangesChoice::Cancel},    {"", UnsavedChangesChoice::Cancel},
      {"Cancel", UnsavedChangesChoice::Cancel},   {"\xC2\xA0save\xC2\xA0", UnsavedChangesChoice::Save},
  };
  // The answer is matched without regard to case or surrounding space, including the no-break
  // space (C2 A0 in UTF-8), and "dont" works without its apostrophe. Whatever is not recognised,
  // empty text included, means Cancel, so an unclear answer neither saves nor discards.
  for (const auto& c : cases) EXPECT_EQ(parseUnsavedChoice(c.text), c.choice) << c.text;
}

TEST(NativeSession, ResolveUnsavedChangesAsksAndSavesOnlyWhenNeeded) {
  // asked and saved are the expected numbers of calls to the two callbacks. In the first row the
  // choice and the save result have no effect, because with nothing unsaved neither callback may
  // run.
  struct Case {
    bool unsaved;
    UnsavedChangesChoice choice;
    bool saveSucceeds;
    bool shouldClose;
    const char* reason;
    int asked;
    int saved;
  } cases[] = {
      {false, UnsavedChangesChoice::Cancel, false, true, "no_unsaved_changes", 0, 0},
      {true, UnsavedChangesChoice::Cancel, true, false, "cancelled", 1, 0},
      {true, UnsavedChangesChoice::Discard, true, true, "discarded", 1, 0},
      {true, UnsavedChangesChoice::Save, true, true, "saved", 1, 1},
      {true, UnsavedChangesChoice::Save, false, false, "save_cancelled", 1, 1},
  };
  for (const auto& c : cases) {
    int asked = 0, saved = 0;
    // Choosing Save is not enough to close: when the save callback returns false, the outcome is
    // "save_cancelled" and the window stays open, so the changes are not lost.
    UnsavedChangesOutcome outcome = resolveUnsavedChanges(
        c.unsaved, [&] { ++asked; return c.choice; }, [&] { ++saved; return c.saveSucceeds; });
    EXPECT_EQ(outcome.shouldClose, c.shouldClose) << c.reason;
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(asked, c.asked) << c.reason;
    EXPECT_EQ(saved, c.saved) << c.reason;
  }
  // The close is guarded only when both arguments are true.
  EXPECT_TRUE(shouldGuardClose(true, true));
  EXPECT_FALSE(shouldGuardClose(false, true));
  EXPECT_FALSE(shouldGuardClose(true, false));
}

TEST(NativeSession, SummarizeIssuesShowsThreeAndCountsTheRest) {
  ValidationIssues issues{{"$.a", "one"}, {"$.b", "two"}, {"$.c", "three"}, {"$.d", "four"}, {"$.e", "five"}};
  // Of five issues three are written out and 5 - 3 = 2 are counted in the suffix. Exactly three
  // issues, the next check, get no suffix.
  EXPECT_EQ(summarizeIssues(issues), "$.a: one | $.b: two | $.c: three (+2 more)");
  EXPECT_EQ(summarizeIssues({issues[0], issues[1], issues[2]}), "$.a: one | $.b: two | $.c: three");
  EXPECT_EQ(summarizeIssues({issues[0]}), "$.a: one");
  EXPECT_EQ(summarizeIssues({}), "");
}

TEST(NativeSession, PromptNamesTheFileThenTheTitleThenUntitled) {
  DocumentRecord titled = sampleDocument("doc-1", "Budget");
  DocumentRecord untitled = sampleDocument("doc-2", "");
  NativeDocumentSession withFile;
  withFile.currentFileName = "budget.liro";
  // The file name of the session wins over the title of the document. An empty title is treated
  // like a missing document, and both end in "Untitled".
  EXPECT_EQ(unsavedChangesPromptText(withFile, &titled), "Save changes to budget.liro before closing?");
  EXPECT_EQ(unsavedChangesPromptText({}, &titled), "Save changes to Budget before closing?");
  EXPECT_EQ(unsavedChangesPromptText({}, &untitled), "Save changes to Untitled before closing?");
  EXPECT_EQ(unsavedChangesPromptText({}, nullptr), "Save changes to Untitled before closing?");
}
