// Fuzz target: what the report flusher reads from disk: outbox file names (the
// time a report was written comes from its name), the ledger of sent reports,
// and a queued report's file searched for its fingerprint. The first byte
// chooses the reader.
#include "fuzz/fuzz_support.h"
#include "service/flusher.h"
#include "service/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto bytes = fuzz::text(data + 1, size - 1);
  const auto& root = fuzz::scratch();
  switch (data[0] % 3) {
    case 0: (void)report::written_ms(bytes); break;
    case 1: {
      const auto ledger = root / "reports-sent.json";
      fuzz::put(ledger, bytes);
      (void)report::Ledger::read(ledger, 1'700'000'000).to_bytes();
      (void)report::check_gate(ledger, "0123456789abcdef", 1'700'000'000);
      break;
    }
    default: {
      const auto outbox = root / "reports";
      fuzz::put(outbox / "1700000000000-1-0.json", bytes);
      (void)report::queued_already(outbox, "0123456789abcdef");
      break;
    }
  }
  return 0;
}
