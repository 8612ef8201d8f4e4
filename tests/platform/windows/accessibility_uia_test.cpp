// UI Automation as the backend uses it, over a tree of COM objects of this
// test's own (Wine registers no CUIAutomation): what each element answers,
// the walk in the control view, the failures that read as none, and every
// reference handed out released again. The system's CUIAutomation is asked
// too, and skipped where it is missing.

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/accessibility_uia.hpp"
#include "wine_check.hpp"

#if !defined(_MSC_VER)  // the fakes implement the declared beginnings of the tables only

// COM objects have no destructor in their tables; these are owned by the test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using velko::ControlType;
using velko::ElementRect;
using velko::wine::Check;

// Reference counting without deleting: the test owns every fake and checks
// at the end that each is back at the one reference it keeps itself.
template <class Interface>
struct Counted : Interface {
  // The one reference is the test's own, so a count of 1 at the end means that AddRef and Release
  // calls balanced. The counter is a plain number, so a fake must not be used from two threads at
  // once.
  ULONG references = 1;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching zero destroys nothing, because the fakes are locals of the test. One Release too many
  // therefore shows up as a wrong count instead of a crash.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
};

// The interfaces are abstract, so each method needs a body before a fake can be created. These
// bodies leave their out parameters untouched and answer E_NOTIMPL; a backend that starts to use
// one of these methods needs a real fake for it.
#define VELKO_NOT_USED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// A Value pattern that can fail at two separate steps: query_fails refuses the interface, while
// read_fails grants it and fails the later read.
struct FakeValue final : Counted<IUIAutomationValuePattern> {
  std::wstring text;
  bool query_fails = false;
  bool read_fails = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    // Only the Value pattern's own interface id is accepted; even a request for IUnknown is
    // refused.
    if (query_fails || !IsEqualGUID(riid, velko::uia::kIidIUIAutomationValuePattern)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUIAutomationValuePattern*>(this);
    return S_OK;
  }
  VELKO_NOT_USED(SetValue, BSTR)
  HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) override {
    // Handed out on failure too: the caller frees what it gets.
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // On failure the string is there all the same, so the backend has to go by the result code and
    // not by whether it received a string.
    return read_fails ? E_FAIL : S_OK;
  }
};

// A node of the tree, linked by plain pointers that hold no reference. The walker reaches a first
// child through the front of children and the others through next, so a test must fill in both, in
// the same order.
struct FakeElement final : Counted<IUIAutomationElement> {
  int pid = 4242;
  // The process id is written even when this is set, so a reader that ignores the result code
  // would report 4242 instead of none.
  bool pid_fails = false;
  CONTROLTYPEID type = 50000;  // a button
  RECT rect{};
  FakeValue* value = nullptr;  // no Value pattern without one
  std::vector<FakeElement*> children;
  FakeElement* next = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  VELKO_NOT_USED(SetFocus)
  VELKO_NOT_USED(GetRuntimeId, SAFEARRAY**)
  VELKO_NOT_USED(FindFirst, TreeScope, IUIAutomationCondition*, IUIAutomationElement**)
  VELKO_NOT_USED(FindAll, TreeScope, IUIAutomationCondition*, IUIAutomationElementArray**)
  VELKO_NOT_USED(FindFirstBuildCache, TreeScope, IUIAutomationCondition*, IUIAutomationCacheRequest*,
                 IUIAutomationElement**)
  VELKO_NOT_USED(FindAllBuildCache, TreeScope, IUIAutomationCondition*, IUIAutomationCacheRequest*,
                 IUIAutomationElementArray**)
  VELKO_NOT_USED(BuildUpdatedCache, IUIAutomationCacheRequest*, IUIAutomationElement**)
  VELKO_NOT_USED(GetCurrentPropertyValue, PROPERTYID, VARIANT*)
  VELKO_NOT_USED(GetCurrentPropertyValueEx, PROPERTYID, BOOL, VARIANT*)
  VELKO_NOT_USED(GetCachedPropertyValue, PROPERTYID, VARIANT*)
  VELKO_NOT_USED(GetCachedPropertyValueEx, PROPERTYID, BOOL, VARIANT*)
  VELKO_NOT_USED(GetCurrentPatternAs, PATTERNID, REFIID, void**)
  VELKO_NOT_USED(GetCachedPatternAs, PATTERNID, REFIID, void**)
  HRESULT STDMETHODCALLTYPE GetCurrentPattern(PATTERNID pattern, IUnknown** object) override {
    *object = nullptr;
    // A missing Value pattern is reported as a failure with a null object, and so is a request for
    // any other pattern.
    if (pattern != velko::uia::kValuePattern || value == nullptr) return E_FAIL;
    // The caller owns this reference. It receives a bare IUnknown and has to ask that for the
    // Value interface, which is where query_fails takes effect.
    value->AddRef();
    *object = value;
    return S_OK;
  }
  VELKO_NOT_USED(GetCachedPattern, PATTERNID, IUnknown**)
  VELKO_NOT_USED(GetCachedParent, IUIAutomationElement**)
  VELKO_NOT_USED(GetCachedChildren, IUIAutomationElementArray**)
  HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* out) override {
    *out = pid;
    return pid_fails ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID* out) override {
    *out = type;
    return S_OK;
  }
  VELKO_NOT_USED(get_CurrentLocalizedControlType, BSTR*)
  VELKO_NOT_USED(get_CurrentName, BSTR*)
  VELKO_NOT_USED(get_CurrentAcceleratorKey, BSTR*)
  VELKO_NOT_USED(get_CurrentAccessKey, BSTR*)
  VELKO_NOT_USED(get_CurrentHasKeyboardFocus, BOOL*)
  VELKO_NOT_USED(get_CurrentIsKeyboardFocusable, BOOL*)
  VELKO_NOT_USED(get_CurrentIsEnabled, BOOL*)
  VELKO_NOT_USED(get_CurrentAutomationId, BSTR*)
  VELKO_NOT_USED(get_CurrentClassName, BSTR*)
  VELKO_NOT_USED(get_CurrentHelpText, BSTR*)
  VELKO_NOT_USED(get_CurrentCulture, int*)
  VELKO_NOT_USED(get_CurrentIsControlElement, BOOL*)
  VELKO_NOT_USED(get_CurrentIsContentElement, BOOL*)
  VELKO_NOT_USED(get_CurrentIsPassword, BOOL*)
  VELKO_NOT_USED(get_CurrentNativeWindowHandle, UIA_HWND*)
  VELKO_NOT_USED(get_CurrentItemType, BSTR*)
  VELKO_NOT_USED(get_CurrentIsOffscreen, BOOL*)
  VELKO_NOT_USED(get_CurrentOrientation, OrientationType*)
  VELKO_NOT_USED(get_CurrentFrameworkId, BSTR*)
  VELKO_NOT_USED(get_CurrentIsRequiredForForm, BOOL*)
  VELKO_NOT_USED(get_CurrentItemStatus, BSTR*)
  HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* out) override {
    *out = rect;
    return S_OK;
  }
};

// Hands out `element` (null for none) the COM way.
HRESULT hand_out(FakeElement* element, IUIAutomationElement** out) {
  *out = element;
  // The reference added here belongs to the caller. A null element still goes out with S_OK, so
  // having no child or sibling is an answer and not an error.
  if (element != nullptr) element->AddRef();
  return S_OK;
}

// Keeps no position of its own: each answer comes from the links of the element passed in, so one
// walker serves several walks.
struct FakeWalker final : Counted<IUIAutomationTreeWalker> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  VELKO_NOT_USED(GetParentElement, IUIAutomationElement*, IUIAutomationElement**)
  HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** out) override {
    // The cast holds only because the elements in this tree are all FakeElement objects.
    auto* fake = static_cast<FakeElement*>(element);
    return hand_out(fake->children.empty() ? nullptr : fake->children.front(), out);
  }
  VELKO_NOT_USED(GetLastChildElement, IUIAutomationElement*, IUIAutomationElement**)
  HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** out) override {
    return hand_out(static_cast<FakeElement*>(element)->next, out);
  }
};

// The entry point of the fake: it leads to the root by window or by point, and to the walker.
// Either pointer may be null, which gives no element or a refused walker.
struct FakeAutomation final : Counted<IUIAutomation> {
  FakeElement* root = nullptr;
  FakeWalker* walker = nullptr;
  UIA_HWND window = nullptr;
  POINT asked{};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  VELKO_NOT_USED(CompareElements, IUIAutomationElement*, IUIAutomationElement*, BOOL*)
  VELKO_NOT_USED(CompareRuntimeIds, SAFEARRAY*, SAFEARRAY*, BOOL*)
  VELKO_NOT_USED(GetRootElement, IUIAutomationElement**)
  HRESULT STDMETHODCALLTYPE ElementFromHandle(UIA_HWND handle, IUIAutomationElement** out) override {
    *out = nullptr;
    // Only the configured window is known. Any other handle gives E_INVALIDARG with a null
    // element.
    return handle == window ? hand_out(root, out) : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** out) override {
    // The point is only recorded for the test to compare; the root is the answer wherever it lies.
    asked = point;
    return hand_out(root, out);
  }
  VELKO_NOT_USED(GetFocusedElement, IUIAutomationElement**)
  VELKO_NOT_USED(GetRootElementBuildCache, IUIAutomationCacheRequest*, IUIAutomationElement**)
  VELKO_NOT_USED(ElementFromHandleBuildCache, UIA_HWND, IUIAutomationCacheRequest*, IUIAutomationElement**)
  VELKO_NOT_USED(ElementFromPointBuildCache, POINT, IUIAutomationCacheRequest*, IUIAutomationElement**)
  VELKO_NOT_USED(GetFocusedElementBuildCache, IUIAutomationCacheRequest*, IUIAutomationElement**)
  VELKO_NOT_USED(CreateTreeWalker, IUIAutomationCondition*, IUIAutomationTreeWalker**)
  HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker** out) override {
    *out = walker;
    if (walker == nullptr) return E_FAIL;
    walker->AddRef();
    return S_OK;
  }
};

#undef VELKO_NOT_USED
#pragma GCC diagnostic pop

// Builds the tree, drives it through the backend's own interface, drops what the backend handed
// out and then counts references. The last part makes creation fail at two places, the walker and
// the object itself.
void check_fake_tree(Check& check) {
  // root ── button, blank Edit, Edit "ejemplo.com/ruta ñ" and an unpaired
  // surrogate, Edit without the pattern, Edit whose pattern fails, Edit
  // whose read fails; the Edit with a value has a child whose process
  // cannot be read.
  FakeValue blank, address, refused, unreadable;
  blank.text = L"  ";
  // A high surrogate with no low one after it has no UTF-8 form, so the conversion has to replace
  // it.
  address.text = std::wstring(L"ejemplo.com/ruta \u00f1") + wchar_t(0xD800);
  refused.query_fails = true;
  unreadable.text = L"x";
  unreadable.read_fails = true;
  std::array<FakeElement, 8> e{};
  FakeElement &root = e[0], &button = e[1], &empty = e[2], &url = e[3], &bare = e[4], &no_query = e[5], &no_read = e[6],
              &inner = e[7];
  root.type = 50032;  // a window
  root.rect = RECT{0, 0, 800, 600};
  button.rect = RECT{10, 20, 110, 50};
  for (FakeElement* edit : {&empty, &url, &bare, &no_query, &no_read}) edit->type = velko::uia::kEditControlType;
  empty.value = &blank;
  url.value = &address;
  no_query.value = &refused;
  no_read.value = &unreadable;
  root.children = {&button, &empty, &url, &bare, &no_query, &no_read};
  // Six children get five links. The last one keeps a null next, which ends the walk.
  for (std::size_t i = 0; i + 1 < root.children.size(); ++i) root.children[i]->next = root.children[i + 1];
  url.children = {&inner};
  inner.pid_fails = true;
  FakeWalker walker;
  FakeAutomation automation;
  automation.root = &root;
  automation.walker = &walker;
  // The handle is only compared, never dereferenced, so any number will do.
  automation.window = reinterpret_cast<UIA_HWND>(std::uintptr_t{0x1234});

  int made = 0;
  // The factory replaces the system's object. It adds a reference before handing the object over,
  // as COM creation does, so the receiver has one to release.
  auto facility = velko::make_uia_accessibility([&](IUIAutomation** out) {
    ++made;
    automation.AddRef();
    *out = &automation;
    return S_OK;
  });
  {
    // The inner block makes the probe and its elements end before the references are counted.
    auto probe = facility->begin_probe();
    if (!check.that(probe != nullptr, "a probe over the fake tree")) return;
    // A negative coordinate is legal on a desktop with a monitor left of the primary one. Two
    // different values also reveal a swapped x and y.
    auto at = probe->element_at(velko::PhysicalPoint{-5, 7});
    check.that(automation.asked.x == -5 && automation.asked.y == 7, "the point is handed over as it is");
    check.that(at && at->pid() == 4242u, "the element's process");
    check.that(at && at->control_type() == ControlType::other, "a window is no Edit");
    check.that(at && at->rectangle() == ElementRect{0, 0, 800, 600}, "the element's rectangle");
    check.that(at && !at->value(), "no value without the Value pattern");

    std::vector<std::optional<std::string>> values;
    std::vector<std::optional<ControlType>> types;
    std::unique_ptr<velko::AccessibleElement> held;
    // The window's own element is a temporary, gone once the first child has been obtained, and
    // each step replaces the element before it. A child must therefore hold what it needs itself.
    for (auto child = probe->element_of_window(0x1234)->first_child(); child; child = child->next_sibling()) {
      types.push_back(child->control_type());
      values.push_back(child->value());
      if (types.size() == 1) check.that(child->rectangle() == ElementRect{10, 20, 110, 50}, "a child's rectangle");
      // The third child is the Edit with the address, the only one that has a child. That element
      // is kept past the loop and past the probe.
      if (types.size() == 3) held = child->first_child();
    }
    const std::vector<std::optional<ControlType>> kTypes{ControlType::other, ControlType::edit, ControlType::edit,
                                                         ControlType::edit,  ControlType::edit, ControlType::edit};
    check.that(types == kTypes, "the children in the control view, in order");
    // The order is that of the children. The button has no pattern, the two spaces come back
    // untrimmed and distinct from none, and the address ends in c3 b1 for ñ and ef bf bd for the
    // replaced surrogate. The last three are the missing pattern, the refused query and the failed
    // read.
    const std::vector<std::optional<std::string>> kValues{
        std::nullopt, "  ", "ejemplo.com/ruta \xc3\xb1\xef\xbf\xbd", std::nullopt, std::nullopt, std::nullopt};
    check.that(values == kValues, "the values, UTF-8 with bad units replaced; failures read as none");
    check.that(!probe->element_of_window(0x9999), "no element for a window the tree does not know");

    probe.reset();  // the elements keep the probe's objects alive
    check.that(held && !held->pid(), "a process that cannot be read reads as none");
    // Asking for neighbours needs the walker, so this also shows that an element still reaches it
    // after its probe has ended.
    check.that(held && !held->first_child() && !held->next_sibling(), "a leaf has no neighbours");
  }
  check.equal(made, 1, "one UI Automation object per probe");
  // This runs after the block, when only the test's own references may be left; the facility is
  // still alive and must not hold any.
  bool released = automation.references == 1 && walker.references == 1;
  for (const FakeElement& element : e) released = released && element.references == 1;
  for (const FakeValue* value : {&blank, &address, &refused, &unreadable})
    released = released && value->references == 1;
  check.that(released, "every reference handed out is released");

  // Creation still succeeds here and get_ControlViewWalker fails after it, so begin_probe already
  // owns a reference that it has to give back.
  automation.walker = nullptr;
  check.that(facility->begin_probe() == nullptr, "no probe without the control view");
  check.equal(automation.references, ULONG{1}, "the object is released when the walker is refused");
  auto failing = velko::make_uia_accessibility([](IUIAutomation** out) {
    *out = nullptr;
    // The code COM gives for a class that is not registered, as on a system without UI Automation.
    return REGDB_E_CLASSNOTREG;
  });
  check.that(failing->begin_probe() == nullptr, "no probe when UI Automation cannot be created");
}

}  // namespace

#endif

int test_accessibility_uia() {
  Check check("accessibility_uia");
  check.that(velko::control_type_of(50004) == velko::ControlType::edit, "Edit is told apart");
  check.that(velko::control_type_of(50033) == velko::ControlType::other, "a pane is not an Edit");
  // On a thread of its own, as on the blocking pool: the probes enter the
  // multithreaded apartment, which this thread keeps for others.
  std::thread([&] {
#if !defined(_MSC_VER)
    check_fake_tree(check);
#endif
    auto probe = velko::make_uia_accessibility()->begin_probe();
    // A missing system object counts as skipped, not failed. The return leaves only the thread's
    // function, so the results gathered so far are still reported.
    if (!probe) {
      check.skip("the system's CUIAutomation is not registered here");
      return;
    }
    (void)probe->element_at(velko::PhysicalPoint{0, 0});
  }).join();
  // The thread writes to check by reference, so the result may be read only after the join.
  return check.result();
}
