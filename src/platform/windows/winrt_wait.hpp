#pragma once
// Waiting in place for a Windows Runtime asynchronous operation: a
// completion handler of our own signals an event the calling thread waits
// on, bounded so that a peer that never answers reads as a failed call
// instead of holding the caller.

#include <windows.h>
// after windows.h
#include <wrl/client.h>

#include <atomic>

#include "platform/windows/smtc_abi.hpp"

namespace velko::winrt {

namespace abi = smtc_abi;
using Microsoft::WRL::ComPtr;

inline constexpr DWORD kOperationTimeoutMs = 5000;

// QueryInterface by the declared IIDs (ComPtr::As needs __uuidof, which
// the declarations of our own do not carry).
template <class Interface, class From>
ComPtr<Interface> query(From* from) {
  ComPtr<Interface> out;
  if (from != nullptr) from->QueryInterface(abi::iid_of<Interface>(), reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}, objbase.h: the handler may be
// called on any thread.
inline constexpr IID kAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// Deleted only by its own Release, as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Operation>
class Waiter final : public abi::Completed<Operation> {
 public:
  using Handler = abi::Completed<Operation>;

  Waiter() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Waiter() {
    if (done_ != nullptr) CloseHandle(done_);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(wanted, __uuidof(IUnknown)) || IsEqualIID(wanted, abi::iid_of<Handler>()) ||
        IsEqualIID(wanted, kAgileObject)) {
      *object = static_cast<Handler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Operation*, abi::AsyncStatus status) override {
    status_ = static_cast<int>(status);
    SetEvent(done_);
    return S_OK;
  }

  bool wait() const { return done_ != nullptr && WaitForSingleObject(done_, kOperationTimeoutMs) == WAIT_OBJECT_0; }
  int status() const { return status_; }

 private:
  HANDLE done_;
  std::atomic<ULONG> references_{1};
  std::atomic<int> status_{0};
};
#pragma GCC diagnostic pop

// Waits for `operation` and stores its result in `out`; the failure's code
// otherwise (the operation's own error code when it ended in error).
template <class Operation, class Out>
HRESULT wait_for(Operation* operation, Out* out) {
  if (operation == nullptr) return E_POINTER;
  auto* waiter = new Waiter<Operation>();
  HRESULT result = operation->put_Completed(waiter);
  if (SUCCEEDED(result) && !waiter->wait()) result = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  if (SUCCEEDED(result)) {
    if (waiter->status() == static_cast<int>(abi::AsyncStatus::Completed)) {
      result = operation->GetResults(out);
    } else {
      HRESULT code = E_FAIL;
      if (auto info = query<abi::AsyncInfo>(operation)) info->get_ErrorCode(&code);
      result = FAILED(code) ? code : E_ABORT;  // a cancelled operation has no error code
    }
  }
  waiter->Release();
  return result;
}

}  // namespace velko::winrt
