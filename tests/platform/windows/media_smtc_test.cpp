// The media transport controls: what the backend decides by itself (the
// playing status, the cover's size bound, the strings' text), and the
// request for the session manager, which Wine cannot answer (it has no
// Windows.Media.Control) and must then read as no sessions.

#include "platform/windows/media_smtc.hpp"
#include "platform/windows/winrt_wait.hpp"

#include <atomic>
#include <string>
#include <thread>

#include "wine_check.hpp"

namespace {

// Tests the media backend from its plain functions up to the real system. Fixed inputs go through
// the status, cover size and text conversions first. Then waiting() hands FakeRequest operations
// to wait_for, so that completion, error and cancelling can be produced at will, on the calling
// thread or on another. Last, the real backend is built and asked for a session manager; when none
// comes, the rest is skipped rather than failed. text_of wraps a wide string in an HSTRING for the
// conversion and frees it once the result has been copied out.
std::string text_of(const std::wstring& units) {
  HSTRING text = nullptr;
  WindowsCreateString(units.data(), static_cast<UINT32>(units.size()), &text);
  std::string out = velko::text_of_hstring(text);
  WindowsDeleteString(text);
  return out;
}

namespace abi = velko::smtc_abi;

// A transport request that ends as told (deleted only by its own Release): inside put_Completed, or from
// another thread, as the system's operations do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeRequest final : public abi::BoolOperation, public abi::AsyncInfo {
 public:
  FakeRequest(abi::AsyncStatus status, HRESULT code, bool elsewhere)
      : status_(status), code_(code), elsewhere_(elsewhere) {}

  // Both bases carry their own IUnknown, so the cast decides which vtable the caller gets.
  // IUnknown is answered through BoolOperation, which keeps the object's COM identity the same
  // pointer for every such query.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    if (IsEqualIID(wanted, __uuidof(IUnknown)) || IsEqualIID(wanted, abi::BoolOperation::iid)) {
      *object = static_cast<abi::BoolOperation*>(this);
    } else if (IsEqualIID(wanted, abi::AsyncInfo::iid)) {
      *object = static_cast<abi::AsyncInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  // Takes a reference on the handler and one on itself before finishing, because the detached
  // thread can still be running after the caller has dropped its own. Both are given back once
  // Invoke has returned.
  HRESULT STDMETHODCALLTYPE put_Completed(abi::Completed<abi::BoolOperation>* handler) override {
    handler->AddRef();
    AddRef();
    auto finish = [this, handler] {
      handler->Invoke(this, status_);
      handler->Release();
      // This can be the last reference and delete the object, so the lambda touches no member
      // after it.
      Release();
    };
    if (elsewhere_) {
      std::thread(finish).detach();
    } else {
      // Here the handler runs before put_Completed has returned, so a waiter must be ready for its
      // signal before it registers.
      finish();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(abi::Completed<abi::BoolOperation>**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResults(boolean* accepted) override {
    // A result exists just for a completed operation; the error and cancelled cases get a failure
    // here.
    if (status_ != abi::AsyncStatus::Completed) return E_UNEXPECTED;
    *accepted = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(abi::AsyncStatus* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = code_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  abi::AsyncStatus status_;
  HRESULT code_;
  bool elsewhere_;
  // Starts at 1 for the creator's reference, which waiting() releases. Atomic, as the finishing
  // thread counts too.
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

void waiting(velko::wine::Check& check) {
  struct Case {
    const char* what;
    abi::AsyncStatus status;
    HRESULT code;
    bool elsewhere;
    HRESULT expected;
  };
  // The cancelled case carries S_OK as its code and still expects E_ABORT, so passing the
  // operation's code through would not be enough there.
  const Case cases[] = {
      {"completed at once", abi::AsyncStatus::Completed, S_OK, false, S_OK},
      {"completed on another thread", abi::AsyncStatus::Completed, S_OK, true, S_OK},
      {"an error gives the operation's own code", abi::AsyncStatus::Error, E_ACCESSDENIED, true, E_ACCESSDENIED},
      {"a cancelled operation is a failure", abi::AsyncStatus::Canceled, S_OK, false, E_ABORT},
  };
  for (const auto& c : cases) {
    auto* request = new FakeRequest(c.status, c.code, c.elsewhere);
    boolean accepted = 0;
    check.equal(velko::winrt::wait_for(static_cast<abi::BoolOperation*>(request), &accepted), c.expected, c.what);
    if (c.expected == S_OK) check.equal(static_cast<int>(accepted), 1, c.what);
    // Drops the creator's reference without deleting: the finishing thread may still hold its own
    // for a moment.
    request->Release();
  }
}

}  // namespace

int test_media_smtc() {
  velko::wine::Check check("media_smtc");
  // Closed, Opened, Changing, Stopped, Playing, Paused.
  const bool playing[] = {false, false, false, false, true, false};
  // The status is the index into the table, so 4 is the single value that counts as playing.
  for (int status = 0; status < 6; ++status) {
    check.equal(velko::is_playing_status(status), playing[status], fmt::format("status {}", status));
  }

  struct Size {
    std::uint64_t size;
    bool fits;
  };
  // The bound is inclusive: 8,000,000 bytes fit and 8,000,001 do not. Zero is refused as well.
  const Size sizes[] = {{0, false}, {1, true}, {8'000'000, true}, {8'000'001, false}};
  for (const auto& c : sizes) {
    check.equal(velko::thumbnail_size_fits(c.size, 8'000'000), c.fits, fmt::format("a cover of {} bytes", c.size));
  }

  check.equal(text_of(L"Canci\u00f3n de prueba"), std::string("Canci\xc3\xb3n de prueba"), "text beyond ASCII");
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // become part of it.
  check.equal(text_of(std::wstring(L"a\xD800"
                                   L"b")),
              std::string("a\xef\xbf\xbd"
                          "b"),
              "an unpaired surrogate becomes U+FFFD");
  check.equal(velko::text_of_hstring(nullptr), std::string(), "the null string is empty");
  waiting(check);

  auto backend = velko::make_windows_media_backend();
  // The lines below dereference both levels and the media facility, so a failure ends the test
  // here.
  if (!check.that(backend && (*backend)->media && (*backend)->audio, "the backend has both facilities")) {
    return check.result();
  }
  check.that((*backend)->unix_time_ms() > 1'700'000'000'000u, "the wall clock reads in Unix milliseconds");
  check.that(!(*backend)->media->owner_program("Spotify.exe"), "no owner program: the app id names it");
  auto manager = (*backend)->media->request_manager();
  if (!manager) {
    check.skip("no session manager (Wine has no Windows.Media.Control); its calls are verified on Windows");
    return check.result();
  }
  check.that(manager->sessions().has_value(), "the system's session list is read");
  return check.result();
}
