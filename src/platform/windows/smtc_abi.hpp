/*
 * Gives the backend one set of names for the Windows Runtime media interfaces in two builds:
 * aliases of the SDK's types under MSVC, abstract structs declared here elsewhere. The path runs
 * from ManagerStatics through an asynchronous request to Manager, then to a Session and its
 * properties, timeline, playback state and commands; a thumbnail leads on through a stream to a
 * DataReader. Slow calls hand back an operation, whose GetResults is for use after completion.
 * iid_of and Completed let generic code handle these types alike. A name added to one branch is
 * needed in the other too.
 */
#pragma once
// The Windows Runtime interfaces the media transport controls backend
// calls, declared from Microsoft's published ABI: mingw-w64 has no
// windows.media.control.h and lacks the storage stream readers. Only the
// methods used and those before them in each vtable are declared. An MSVC
// build takes the Windows SDK's own headers instead; the names below are
// what this backend calls them in either build.
//
// Sources, per declaration: the Windows SDK header named (its IDL is the
// metadata Microsoft publishes in Windows.winmd) and the interface's page
// under learn.microsoft.com/uwp/api/. The IIDs of the parameterised
// instances (IAsyncOperation<T>, its completed handler, IVectorView<T>)
// are not published one by one: they follow the Windows Runtime rule for
// parameterised types (a version 5 UUID of the namespace
// 11f47ad5-7b73-42c0-abae-878b1e16adee and the instance's signature), and
// each one's signature is given beside it.

#include <windows.h>
// after windows.h
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdint>

#if defined(_MSC_VER)

#include <windows.foundation.collections.h>
#include <windows.media.control.h>
#include <windows.storage.streams.h>

namespace velko::smtc_abi {

namespace control = ABI::Windows::Media::Control;
namespace foundation = ABI::Windows::Foundation;
namespace streams = ABI::Windows::Storage::Streams;

using AsyncStatus = foundation::AsyncStatus;
using AsyncInfo = foundation::IAsyncInfo;
using TimeSpan = foundation::TimeSpan;
using DateTime = foundation::DateTime;
using ManagerStatics = control::IGlobalSystemMediaTransportControlsSessionManagerStatics;
using Manager = control::IGlobalSystemMediaTransportControlsSessionManager;
using Session = control::IGlobalSystemMediaTransportControlsSession;
using MediaProperties = control::IGlobalSystemMediaTransportControlsSessionMediaProperties;
using Timeline = control::IGlobalSystemMediaTransportControlsSessionTimelineProperties;
using PlaybackInfo = control::IGlobalSystemMediaTransportControlsSessionPlaybackInfo;
using PlaybackStatus = control::GlobalSystemMediaTransportControlsSessionPlaybackStatus;
using SessionList = foundation::Collections::IVectorView<control::GlobalSystemMediaTransportControlsSession*>;
using ManagerOperation = foundation::IAsyncOperation<control::GlobalSystemMediaTransportControlsSessionManager*>;
using PropertiesOperation =
    foundation::IAsyncOperation<control::GlobalSystemMediaTransportControlsSessionMediaProperties*>;
using BoolOperation = foundation::IAsyncOperation<bool>;
using StreamReference = streams::IRandomAccessStreamReference;
using StreamWithContentType = streams::IRandomAccessStreamWithContentType;
using StreamOperation = foundation::IAsyncOperation<streams::IRandomAccessStreamWithContentType*>;
using RandomAccessStream = streams::IRandomAccessStream;
using InputStream = streams::IInputStream;
using DataReaderFactory = streams::IDataReaderFactory;
using DataReader = streams::IDataReader;
using LoadOperation = foundation::IAsyncOperation<UINT32>;

// Maps an operation type to the handler type its put_Completed takes. The primary template stays
// undefined, so asking about a type that is not an operation fails to compile.
template <class Operation>
struct CompletedOf;
// Matching on the template argument recovers the result type: LoadOperation, an
// IAsyncOperation<UINT32>, gives IAsyncOperationCompletedHandler<UINT32>.
template <class Result>
struct CompletedOf<foundation::IAsyncOperation<Result>> {
  using type = foundation::IAsyncOperationCompletedHandler<Result>;
};
template <class Operation>
using Completed = typename CompletedOf<Operation>::type;

// The SDK attaches the IID to the type itself, and __uuidof reads it from there. The reference is
// to static data, so it may outlive the call.
template <class Interface>
const IID& iid_of() {
  return __uuidof(Interface);
}

}  // namespace velko::smtc_abi

#else

namespace velko::smtc_abi {

// COM objects are released, never deleted through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface>
const IID& iid_of() {
  // Here the IID is a static member of the struct, so an interface declared without its own iid
  // does not compile when asked for. The member has static storage, which keeps the returned
  // reference valid.
  return Interface::iid;
}

// windows.foundation.h: Windows.Foundation.AsyncStatus, TimeSpan (100 ns
// ticks), DateTime (100 ns ticks since 1601-01-01, UTC).
enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
struct TimeSpan {
  // One second is 10,000,000 ticks, so 25,000,000 stands for 2.5 seconds; divide by 10,000 for
  // milliseconds.
  INT64 Duration;
};
struct DateTime {
  // Unix time starts 11,644,473,600 seconds later than this count, so subtract
  // 116,444,736,000,000,000 ticks before dividing by 10,000,000 to get Unix seconds.
  INT64 UniversalTime;
};

// asyncinfo.h, "IAsyncInfo interface": {00000036-0000-0000-C000-000000000046}.
struct AsyncInfo : IInspectable {
  // AsyncOperation below does not derive from this struct, so an operation's status, error code
  // and cancellation are reached through QueryInterface with this IID.
  static constexpr IID iid = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  // Two codes are in play: the returned HRESULT tells whether the query worked, while `code`
  // receives the reason the operation itself failed.
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  // A request, not a guarantee: the operation may still finish as Completed, so its final status
  // has to be looked at afterwards.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// windows.foundation.h, "IAsyncOperation<TResult>" (pinterface
// {9fc2b0bb-e446-44e2-aa61-9cab8f636af2}) and
// "AsyncOperationCompletedHandler<TResult>" (pinterface
// {fcdcf02c-e5d8-4478-915a-4d90b74b83a5}). `Ids` names the instance's two
// IIDs; `Result` is what GetResults writes.
template <class Result, class Ids>
struct AsyncOperation;

// A Windows Runtime delegate derives from IUnknown, not IInspectable, so Invoke sits in vtable
// slot 3, right after QueryInterface, AddRef and Release. With IInspectable as the base it would
// move to slot 6, and the system would call the wrong function.
template <class Result, class Ids>
struct AsyncCompleted : IUnknown {
  static constexpr IID iid = Ids::handler;
  // The caller of put_Completed implements this. It may run on another thread, and `status` has to
  // be checked first: after Canceled or Error there is no result to fetch.
  virtual HRESULT STDMETHODCALLTYPE Invoke(AsyncOperation<Result, Ids>* operation, AsyncStatus status) = 0;
};

// `Ids` is part of the type because a C++ template cannot work out the IID of a parameterised
// instance. Two operations with the same kind of result but different `Ids` would be distinct
// types, which keeps a handler from being paired with the wrong operation.
template <class Result, class Ids>
struct AsyncOperation : IInspectable {
  static constexpr IID iid = Ids::operation;
  using ResultType = Result;
  // Accepts a handler once; a second assignment fails. Setting it after the operation has ended is
  // allowed, and the handler is then still invoked.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(AsyncCompleted<Result, Ids>* handler) = 0;
  // Holds slot 7. IInspectable fills slots 0 to 5 and put_Completed takes 6, so GetResults lands
  // on 8 as the system expects.
  virtual HRESULT STDMETHODCALLTYPE get_Completed(AsyncCompleted<Result, Ids>** handler) = 0;
  // When `Result` is an interface pointer, the caller receives a reference of its own and has to
  // release it; for LoadOperation a plain number is written.
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* results) = 0;
};

template <class Operation>
struct CompletedOf;
// The same mapping over the local template: Completed<LoadOperation> is AsyncCompleted<UINT32,
// LoadOperationIds>.
template <class Result, class Ids>
struct CompletedOf<AsyncOperation<Result, Ids>> {
  using type = AsyncCompleted<Result, Ids>;
};
template <class Operation>
using Completed = typename CompletedOf<Operation>::type;

// windows.storage.streams.h, "IInputStream interface":
// {905A0FE2-BC53-11DF-8C49-001E4FC686DA}. Passed on, never called.
struct InputStream : IInspectable {
  // CreateDataReader wants this interface. The stream types here are unrelated in C++, so an
  // opened stream is queried for this IID rather than cast.
  static constexpr IID iid = {0x905A0FE2, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
};

// windows.storage.streams.h, "IRandomAccessStream interface":
// {905A0FE1-BC53-11DF-8C49-001E4FC686DA}; Size is its first method.
struct RandomAccessStream : IInspectable {
  static constexpr IID iid = {0x905A0FE1, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
  // The size is 64 bits wide while LoadAsync takes 32, so it needs a bound before narrowing:
  // 4,294,967,297 bytes would turn into 1.
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* size) = 0;
};

// windows.storage.streams.h, "IRandomAccessStreamWithContentType
// interface": {CC254827-4B3D-438F-9232-10C76BC7E038}; reached through
// QueryInterface for the streams above, so no methods of its own.
struct StreamWithContentType : IInspectable {
  static constexpr IID iid = {0xCC254827, 0x4B3D, 0x438F, {0x92, 0x32, 0x10, 0xC7, 0x6B, 0xC7, 0xE0, 0x38}};
};

// IAsyncOperation<IRandomAccessStreamWithContentType>, signature
// pinterface({9fc2b0bb-...};{cc254827-4b3d-438f-9232-10c76bc7e038}).
struct StreamOperationIds {
  // The operation and its completion handler have separate IIDs, and swapping them makes
  // QueryInterface fail. In both, the third group begins with 5, the version digit of the UUID, a
  // quick check when adding an instance.
  static constexpr IID operation = {0xC4A57C5E, 0x32B0, 0x55B3, {0xAD, 0x13, 0xCE, 0x1C, 0x23, 0x04, 0x1E, 0xD6}};
  static constexpr IID handler = {0x3DDDECF4, 0x1D39, 0x58E8, {0x83, 0xB1, 0xDB, 0xED, 0x54, 0x1C, 0x7F, 0x35}};
};
using StreamOperation = AsyncOperation<StreamWithContentType*, StreamOperationIds>;

// windows.storage.streams.h, "IRandomAccessStreamReference interface":
// {33EE3134-1DD6-4E3A-8067-D1C162E8642B}.
struct StreamReference : IInspectable {
  static constexpr IID iid = {0x33EE3134, 0x1DD6, 0x4E3A, {0x80, 0x67, 0xD1, 0xC1, 0x62, 0xE8, 0x64, 0x2B}};
  // Failure can show up twice: in the HRESULT when the request cannot start, and in the
  // operation's status when the opening itself fails.
  virtual HRESULT STDMETHODCALLTYPE OpenReadAsync(StreamOperation** operation) = 0;
};

// IAsyncOperation<UInt32> (DataReaderLoadOperation), signature
// pinterface({9fc2b0bb-...};u4).
struct LoadOperationIds {
  static constexpr IID operation = {0xEF60385F, 0xBE78, 0x584B, {0xAA, 0xEF, 0x78, 0x29, 0xAD, 0xA2, 0xB0, 0xDE}};
  static constexpr IID handler = {0x9343B6E7, 0xE3D2, 0x5E4A, {0xAB, 0x2D, 0x2B, 0xCE, 0x49, 0x19, 0xA6, 0xA4}};
};
using LoadOperation = AsyncOperation<UINT32, LoadOperationIds>;

// windows.storage.streams.h, "IDataReader interface":
// {E2B50029-B4C1-4314-A4B8-FB813A2F275E}, in vtable order up to LoadAsync.
struct DataReader : IInspectable {
  // Order is everything in this list, since a call goes by slot number and not by name. After the
  // six slots of IInspectable, get_UnconsumedBufferLength is 6, ReadBytes 14 and LoadAsync 29;
  // removing or moving a line above LoadAsync would send that call to another method.
  static constexpr IID iid = {0xE2B50029, 0xB4C1, 0x4314, {0xA4, 0xB8, 0xFB, 0x81, 0x3A, 0x2F, 0x27, 0x5E}};
  virtual HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* length) = 0;
  // The SDK has an enumeration here and for the byte order. A 32-bit integer is passed the same
  // way, which spares declaring them.
  virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32* encoding) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32 encoding) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32* order) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32 order) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32 options) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadByte(BYTE* value) = 0;
  // `value` must have room for `size` bytes, and those bytes must already be buffered by a
  // completed LoadAsync, otherwise the call fails.
  virtual HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 size, BYTE* value) = 0;
  // The SDK's type here is IBuffer. Pointers are the same size whatever they point to, so the slot
  // keeps its shape, but through this declaration just the IInspectable methods can be called on
  // the result.
  virtual HRESULT STDMETHODCALLTYPE ReadBuffer(UINT32 length, IInspectable** buffer) = 0;
  // `boolean` is one byte. With the four-byte BOOL the callee would fill in one byte and leave the
  // other three as they were.
  virtual HRESULT STDMETHODCALLTYPE ReadBoolean(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadGuid(GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadInt16(INT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadInt32(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadInt64(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadUInt16(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadUInt32(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadUInt64(UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadSingle(FLOAT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadDouble(DOUBLE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadString(UINT32 length, HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadDateTime(DateTime* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadTimeSpan(TimeSpan* value) = 0;
  // The result is the number of bytes loaded, which can be less than `count` when the stream ends
  // early; read that many, not the number asked for.
  virtual HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, LoadOperation** operation) = 0;
};

// windows.storage.streams.h, "IDataReaderFactory interface" (the statics
// of Windows.Storage.Streams.DataReader): {D7527847-57DA-4E15-914C-06806699A098}.
struct DataReaderFactory : IInspectable {
  static constexpr IID iid = {0xD7527847, 0x57DA, 0x4E15, {0x91, 0x4C, 0x06, 0x80, 0x66, 0x99, 0xA0, 0x98}};
  // The new reader has nothing buffered yet: LoadAsync has to complete before the Read methods
  // have bytes to give.
  virtual HRESULT STDMETHODCALLTYPE CreateDataReader(InputStream* input, DataReader** reader) = 0;
};

// windows.media.control.h, "GlobalSystemMediaTransportControlsSessionPlaybackStatus":
// Closed 0, Opened 1, Changing 2, Stopped 3, Playing 4, Paused 5.
enum class PlaybackStatus : int { Closed = 0, Opened = 1, Changing = 2, Stopped = 3, Playing = 4, Paused = 5 };

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSessionMediaProperties":
// {68856CF6-ADB4-54B2-AC16-05837907ACB6}.
struct MediaProperties : IInspectable {
  static constexpr IID iid = {0x68856CF6, 0xADB4, 0x54B2, {0xAC, 0x16, 0x05, 0x83, 0x79, 0x07, 0xAC, 0xB6}};
  // The caller owns the HSTRING written by this and the other text getters and frees it with
  // WindowsDeleteString. An empty text is a null HSTRING, which is a valid value and not a
  // failure.
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(INT32* value) = 0;
  // The SDK returns a list of strings here and a nullable enumeration from get_PlaybackType.
  // IInspectable keeps both slots in place without declaring those types, so get_Thumbnail stays
  // at slot 15.
  virtual HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** value) = 0;
  // The call can succeed and still write null when there is no picture, so the pointer needs a
  // test as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(StreamReference** value) = 0;
};

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSessionTimelineProperties":
// {EDE34136-6F25-588D-8ECF-EA5B6735AAA5}.
struct Timeline : IInspectable {
  static constexpr IID iid = {0xEDE34136, 0x6F25, 0x588D, {0x8E, 0xCF, 0xEA, 0x5B, 0x67, 0x35, 0xAA, 0xA5}};
  // The start need not be zero, so the length is EndTime minus StartTime: 0 and 1,800,000,000
  // ticks make 180 seconds.
  virtual HRESULT STDMETHODCALLTYPE get_StartTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EndTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MinSeekTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxSeekTime(TimeSpan* value) = 0;
  // This is the position at LastUpdatedTime, not at the moment of the call. While playing at
  // normal speed the elapsed time has to be added: 300,000,000 ticks reported 2 seconds ago mean
  // 32 seconds now.
  virtual HRESULT STDMETHODCALLTYPE get_Position(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(DateTime* value) = 0;
};

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSessionPlaybackInfo":
// {94B4B6CF-E8BA-51AD-87A7-C10ADE106127}.
struct PlaybackInfo : IInspectable {
  static constexpr IID iid = {0x94B4B6CF, 0xE8BA, 0x51AD, {0x87, 0xA7, 0xC1, 0x0A, 0xDE, 0x10, 0x61, 0x27}};
  // Declared for its slot, which puts get_PlaybackStatus at 7; the SDK's type for the controls is
  // not spelled out here.
  virtual HRESULT STDMETHODCALLTYPE get_Controls(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(PlaybackStatus* value) = 0;
};

// IAsyncOperation<MediaProperties>, signature pinterface({9fc2b0bb-...};
// rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSessionMediaProperties;{68856cf6-adb4-54b2-ac16-05837907acb6})).
struct PropertiesOperationIds {
  // The result is a runtime class, so its signature carries the class name along with the default
  // interface's IID. Hashing the bare IID, as is right for the interface result of
  // StreamOperation, would give a different UUID.
  static constexpr IID operation = {0xB185E6F3, 0xE0D8, 0x51CB, {0x91, 0x3F, 0xC9, 0x8D, 0x48, 0xC9, 0x3C, 0x46}};
  static constexpr IID handler = {0x84593A3D, 0x951A, 0x55B6, {0x83, 0x53, 0x52, 0x05, 0xE5, 0x77, 0x79, 0x7B}};
};
using PropertiesOperation = AsyncOperation<MediaProperties*, PropertiesOperationIds>;

// IAsyncOperation<Boolean>, signature pinterface({9fc2b0bb-...};b1).
struct BoolOperationIds {
  // The SDK's IAsyncOperation<bool> also writes a `boolean` through GetResults, so the variable
  // receiving the result has that type in either build.
  static constexpr IID operation = {0xCDB5EFB3, 0x5788, 0x509D, {0x9B, 0xE1, 0x71, 0xCC, 0xB8, 0xA3, 0x36, 0x2A}};
  static constexpr IID handler = {0xC1D3D1A2, 0xAE17, 0x5A5F, {0xB5, 0xA2, 0xBD, 0xCC, 0x88, 0x44, 0x88, 0x9A}};
};
using BoolOperation = AsyncOperation<boolean, BoolOperationIds>;

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSession":
// {7148C835-9B14-5AE2-AB85-DC9B1C14E1A8}, in vtable order up to TrySkipPreviousAsync.
struct Session : IInspectable {
  static constexpr IID iid = {0x7148C835, 0x9B14, 0x5AE2, {0xAB, 0x85, 0xDC, 0x9B, 0x1C, 0x14, 0xE1, 0xA8}};
  virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(PropertiesOperation** operation) = 0;
  // The timeline and the playback info come back directly, while the titles above need an
  // operation to complete first.
  virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(Timeline** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(PlaybackInfo** value) = 0;
  // Success of the call means that the request was started. Whether the command was accepted is
  // the boolean result of the operation, and the same goes for the other Try commands below.
  virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryStopAsync(BoolOperation** operation) = 0;
  // This and the next two hold slots 13 to 15, so that TrySkipNextAsync is at 16 and
  // TrySkipPreviousAsync at 17.
  virtual HRESULT STDMETHODCALLTYPE TryRecordAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryFastForwardAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRewindAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipNextAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(BoolOperation** operation) = 0;
};

// windows.foundation.collections.h, "IVectorView<T>" (pinterface
// {bbe1fa4c-b0e3-4583-baef-1f1b2e483e56}) of sessions, signature
// pinterface({bbe1fa4c-...};rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSession;{7148c835-9b14-5ae2-ab85-dc9b1c14e1a8})).
struct SessionList : IInspectable {
  static constexpr IID iid = {0x9B2672DA, 0x5088, 0x5A1D, {0xAC, 0xD9, 0xA3, 0xFC, 0x5E, 0xF1, 0xCF, 0xA4}};
  // Valid indexes run from 0 to the size minus one, and one past that fails. The item comes with a
  // reference the caller releases. It stands before get_Size because the vtable has it so, though
  // a caller needs the size first.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, Session** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSessionManager":
// {CACE8EAC-E86E-504A-AB31-5FF8FF1BCE49}.
struct Manager : IInspectable {
  static constexpr IID iid = {0xCACE8EAC, 0xE86E, 0x504A, {0xAB, 0x31, 0x5F, 0xF8, 0xFF, 0x1B, 0xCE, 0x49}};
  // With no current session this succeeds and writes null, so check the pointer before using it.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(Session** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSessions(SessionList** sessions) = 0;
};

// IAsyncOperation<Manager>, signature pinterface({9fc2b0bb-...};
// rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager;{cace8eac-e86e-504a-ab31-5ff8ff1bce49})).
struct ManagerOperationIds {
  static constexpr IID operation = {0x3EEC115E, 0x7346, 0x5C27, {0x8C, 0x5F, 0xDA, 0x78, 0x51, 0x4A, 0x27, 0x7B}};
  static constexpr IID handler = {0x10F0074E, 0x923D, 0x5510, {0x8F, 0x4A, 0xDD, 0xE3, 0x77, 0x54, 0xCA, 0x0E}};
};
using ManagerOperation = AsyncOperation<Manager*, ManagerOperationIds>;

// windows.media.control.h, "IGlobalSystemMediaTransportControlsSessionManagerStatics":
// {2050C4EE-11A0-57DE-AED7-C97C70338245}.
struct ManagerStatics : IInspectable {
  static constexpr IID iid = {0x2050C4EE, 0x11A0, 0x57DE, {0xAE, 0xD7, 0xC9, 0x7C, 0x70, 0x33, 0x82, 0x45}};
  // The first call on the path. This interface is the activation factory of kManagerClass, asked
  // for with the IID above, and it needs the Windows Runtime initialised on the calling thread.
  virtual HRESULT STDMETHODCALLTYPE RequestAsync(ManagerOperation** operation) = 0;
};

#pragma GCC diagnostic pop

}  // namespace velko::smtc_abi

#endif

namespace velko::smtc_abi {

// The runtime classes whose statics are asked for.
inline constexpr wchar_t kManagerClass[] = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
// Being an array and not a pointer, it keeps its length at compile time. That length includes the
// terminating zero, which must be left out of the count when an HSTRING is made from it.
inline constexpr wchar_t kDataReaderClass[] = L"Windows.Storage.Streams.DataReader";

}  // namespace velko::smtc_abi
