/*
 * Checks the JSON and log forms of a status against exact strings, over a table with all seven
 * states. The two states with an optional field appear twice, once with a value and once without.
 */
#include "notes/status.h"

#include <gtest/gtest.h>

using notes::NotesStatus;

// Whole strings are compared, so key order, spacing and the written null are part of what is fixed
// here.
TEST(NotesStatusJson, EveryState) {
  struct Case {
    NotesStatus status;
    const char* json;
    const char* log;
  } cases[] = {
      {{NotesStatus::Ready{"/n"}}, R"({"state":"ready","path":"/n"})", R"(Ready { path: "/n" })"},
      {{NotesStatus::Choose{"/home/u/murrelet", std::nullopt}},
       R"({"state":"choose","suggested":"/home/u/murrelet","existing":null})",
       R"(Choose { suggested: "/home/u/murrelet", existing: None })"},
      {{NotesStatus::Choose{"murrelet", "/d"}}, R"({"state":"choose","suggested":"murrelet","existing":"/d"})",
       R"(Choose { suggested: "murrelet", existing: Some("/d") })"},
      {{NotesStatus::Missing{"/m"}}, R"({"state":"missing","path":"/m"})", R"(Missing { path: "/m" })"},
      {{NotesStatus::InUse{"/u"}}, R"({"state":"inUse","path":"/u"})", R"(InUse { path: "/u" })"},
      {{NotesStatus::Newer{"/w"}}, R"({"state":"newer","path":"/w"})", R"(Newer { path: "/w" })"},
      {{NotesStatus::SettingsUnreadable{"/d/settings.json", "/d/settings.json.bad"}},
       R"({"state":"settingsUnreadable","path":"/d/settings.json","copy":"/d/settings.json.bad"})",
       R"(SettingsUnreadable { path: "/d/settings.json", copy: Some("/d/settings.json.bad") })"},
      {{NotesStatus::SettingsUnreadable{"/d/settings.json", std::nullopt}},
       R"({"state":"settingsUnreadable","path":"/d/settings.json","copy":null})",
       R"(SettingsUnreadable { path: "/d/settings.json", copy: None })"},
      {{NotesStatus::Failed{"", "the notes were never looked for"}},
       R"({"state":"failed","path":"","reason":"the notes were never looked for"})",
       R"(Failed { path: "", reason: "the notes were never looked for" })"},
  };
  // Both forms are checked for each row, and EXPECT_EQ lets the loop go on after a mismatch, so
  // one run shows all the rows that differ. The Failed row has an empty path, which must still be
  // written as "" and not left out.
  for (const auto& c : cases) {
    EXPECT_EQ(notes::to_json_text(c.status), c.json);
    EXPECT_EQ(notes::log_form(c.status), c.log);
  }
}
