// The computer's facts: the rules on the system's texts as tables, then the
// live gathering, which Wine answers for the machine it runs on.

#include <string>

#include "platform/windows/system_facts_windows.hpp"
#include "wine_check.hpp"

namespace {

// A product is rewritten only when the build is a whole number of at least 22000: 22000 turns
// "Windows 10 Pro" into "Windows 11 Pro", 21999 does not. Each "Windows 10 " in the text is
// replaced, not just the first. A build that is absent, empty, followed by a letter or too large
// to be read as a number leaves the product as it was.
void os_names(velko::wine::Check& check) {
  struct Case {
    std::optional<std::string> product, build, expected;
  };
  const Case cases[] = {
      {"Windows 10 Pro", "22631", "Windows 11 Pro"},
      {"Windows 10 Pro", "22000", "Windows 11 Pro"},
      {"Windows 10 Pro", "21999", "Windows 10 Pro"},
      {"Windows 10 Home Windows 10 N", "22000", "Windows 11 Home Windows 11 N"},
      {"Windows 10", "22631", "Windows 10"},  // only when a blank follows
      {"Windows 10 Pro", "22631a", "Windows 10 Pro"},
      {"Windows 10 Pro", "", "Windows 10 Pro"},
      {"Windows 10 Pro", std::nullopt, "Windows 10 Pro"},
      {"Windows 10 Pro", "99999999999999999999", "Windows 10 Pro"},
      {std::nullopt, "22631", std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent text becomes "(none)" on both sides, so a missing result is compared and printed
    // like any other.
    check.equal(velko::windows_os_name(c.product, c.build).value_or("(none)"), c.expected.value_or("(none)"),
                c.product.value_or("(none)") + " / " + c.build.value_or("(none)"));
  }
}

void hardware_ids(velko::wine::Check& check) {
  using velko::PciIdentity;
  struct Case {
    const wchar_t* id;
    std::optional<PciIdentity> expected;
  };
  // Hex digits count in either case, and SUBSYS is read as one 32-bit number, 146B10DE giving
  // 0x146b10de. An id without SUBSYS and REV is still accepted, with 0 for both. One without DEV,
  // with a digit that is not hex, or of another bus gives no identity.
  const Case cases[] = {
      {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_146B10DE&REV_A1", PciIdentity{0x10de, 0x2484, 0x146b10de, 0xa1}},
      {L"PCI\\VEN_8086&DEV_46a6", PciIdentity{0x8086, 0x46a6, 0, 0}},
      {L"PCI\\VEN_10DE", std::nullopt},
      {L"PCI\\VEN_10XE&DEV_2484", std::nullopt},
      {L"USB\\VID_046D&PID_C52B", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = velko::pci_identity_from_hardware_id(c.id);
    check.that(got == c.expected, "a hardware id's PCI identity");
  }
  check.equal(velko::graphics_vendor_name(0x10de).value_or(""), std::string("NVIDIA Corporation"), "a listed vendor");
  check.that(!velko::graphics_vendor_name(0xffff), "an id the list lacks has no name");
}

void powershell_lines(velko::wine::Check& check) {
  // Four lines go in, ended by both \r\n and \n. The two that hold only blanks or a \r are
  // dropped.
  const auto adapters = velko::adapters_from_powershell("  NVIDIA GeForce RTX 3060\r\n\r\n \nIntel(R) UHD Graphics\n");
  // The entries are indexed only once the count is known to be two, since a shorter list would be
  // read past its end.
  if (check.equal(adapters.size(), std::size_t{2}, "two non-empty lines")) {
    check.equal(adapters[0].name.value_or(""), std::string("NVIDIA GeForce RTX 3060"), "trimmed");
    check.equal(adapters[1].name.value_or(""), std::string("Intel(R) UHD Graphics"), "the last line");
    check.that(!adapters[0].vendor && !adapters[0].memory_bytes, "no vendor, no memory");
  }
  check.that(velko::adapters_from_powershell("\r\n  \n").empty(), "blank output lists nothing");
}

// What the PowerShell fallback is asked, with no adapter listed.
class RecordingRunner final : public velko::ProcessRunner {
 public:
  // Answers any request with success and one adapter line, and keeps a copy of the request for the
  // test to look at.
  std::expected<velko::ProcessResult, std::string> run(const velko::ProcessRequest& request) override {
    asked = request;
    velko::ProcessResult result;
    result.exit_code = 0;
    result.standard_output = "Fake Adapter\r\n";
    return result;
  }
  std::optional<std::filesystem::path> find_program(std::string_view) const override { return std::nullopt; }
  // Stays empty until `run` is called, which is how the test learns whether the fallback was
  // taken.
  std::optional<velko::ProcessRequest> asked;
};

}  // namespace

int test_system_facts_windows() {
  velko::wine::Check check("system_facts_windows");
  os_names(check);
  hardware_ids(check);
  powershell_lines(check);

  RecordingRunner runner;
  const velko::SystemFacts facts = velko::gather_windows_system_facts(&runner);
  check.that(facts.os_name.has_value() && !facts.os_name->empty(), "the product name from the registry");
  check.that(facts.logical_processors > 0, "logical processors");
  check.that(facts.physical_cores && *facts.physical_cores > 0 && *facts.physical_cores <= facts.logical_processors,
             "physical cores, no more than logical ones");
  check.that(facts.first_processor_brand.has_value(), "the processor's brand");
  // 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB: a low floor that still catches a zero or
  // a size given in another unit.
  check.that(facts.memory_bytes > (std::uint64_t{64} << 20), "the physical memory");
  bool c_drive = false;
  for (const auto& disk : facts.disks) {
    c_drive = c_drive || disk.mount_point == "C:\\";
    check.that(disk.free_bytes <= disk.total_bytes && disk.total_bytes > 0, "a disk's free and total bytes");
  }
  check.that(c_drive, "the disks include C:\\");
  // Which branch runs depends on the machine. If PowerShell was asked, the list must be exactly
  // the runner's one line; if not, it must have been filled some other way.
  if (runner.asked) {
    const std::vector<std::string> arguments = {"-NoProfile", "-Command",
                                                "(Get-CimInstance Win32_VideoController).Name"};
    check.that(runner.asked->arguments == arguments, "PowerShell is asked for the video controllers");
    check.that(facts.adapters.size() == 1 && facts.adapters[0].name == "Fake Adapter", "its lines are the list");
  } else {
    check.that(!facts.adapters.empty(), "adapters listed, PowerShell not asked");
  }
  return check.result();
}
