/*
 * Checks the microphone labels at two levels. The table test calls distinct_labels on hand-made
 * devices, one case for each way a label is lengthened or left alone. The other test runs list
 * against ALSA itself, with a configuration written for it, so the splitting of hints into
 * description and detail is covered as well.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include <set>

#include "audio/test_devices.h"
#include "testing/files.h"

namespace audio::devices {
namespace {

alsa::Device device(std::string name, std::string description, std::string detail = {}) {
  return alsa::Device{std::move(name), std::move(description), std::move(detail)};
}

TEST(DeviceLabels, EachRowReadsDifferently) {
  struct Case {
    const char* name;
    std::vector<alsa::Device> devices;
    std::vector<std::string> labels;
  };
  // Labels are compared by position. In the third case only the two Direct rows collide on both
  // description and detail, so the Snoop row goes without its device name.
  const std::vector<Case> cases = {
      {"distinct descriptions stay as they are",
       {device("default", "Default"), device("hw:CARD=A", "USB Mic", "Direct")},
       {"Default", "USB Mic"}},
      {"one card's devices say which they are",
       {device("hw:CARD=PCH,DEV=0", "HDA Intel PCH", "ALC892 Analog"),
        device("hw:CARD=PCH,DEV=2", "HDA Intel PCH", "ALC892 Alt Analog"), device("hw:CARD=U", "USB Mic")},
       {"HDA Intel PCH (ALC892 Analog)", "HDA Intel PCH (ALC892 Alt Analog)", "USB Mic"}},
      {"two same cards add the device's name",
       {device("hw:CARD=U", "USB Mic", "Direct"), device("hw:CARD=U_1", "USB Mic", "Direct"),
        device("dsnoop:CARD=U", "USB Mic", "Snoop")},
       {"USB Mic (Direct, hw:CARD=U)", "USB Mic (Direct, hw:CARD=U_1)", "USB Mic (Snoop)"}},
      {"no further lines: the name", {device("a", "Mic"), device("b", "Mic")}, {"Mic (a)", "Mic (b)"}},
      {"no description: the name, numbered when repeated", {device("plug", ""), device("plug", "")}, {"plug", "plug 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(distinct_labels(c.devices), c.labels);
  }
}

// The listing through real ALSA: capture devices whose hints share their first line.
TEST(DeviceList, MicrophonesOfOneCardAreToldApart) {
  test_support::TempDir dir;
  // Null devices need no sound card. The line breaks inside the descriptions matter: the first
  // line becomes the shared description, the next one the detail. This must be in place before
  // list asks ALSA.
  test_devices::use_alsa_config(dir.path() / "asound.conf", R"(
pcm.!default { type null }
pcm.front_mic { type null hint { show on description "Desk Card
Front microphone" } }
pcm.rear_mic { type null hint { show on description "Desk Card
Rear microphone" } }
pcm.line_in { type null hint { show on description "Line In" } }
)");
  auto rows = list();
  ASSERT_TRUE(rows);
  std::set<std::string> labels;
  for (const auto& row : *rows) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(labels.insert(row.name).second) << row.name << " shown twice";
    if (row.id == "front_mic") EXPECT_EQ(row.name, "Desk Card (Front microphone)");
    if (row.id == "rear_mic") EXPECT_EQ(row.name, "Desk Card (Rear microphone)");
  }
  // The checks by id in the loop say nothing when a row is absent, so these show that the rows
  // were listed at all.
  EXPECT_TRUE(labels.contains("Desk Card (Front microphone)"));
  EXPECT_TRUE(labels.contains("Line In"));
}

}  // namespace
}  // namespace audio::devices
