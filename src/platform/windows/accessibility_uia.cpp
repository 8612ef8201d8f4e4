/*
 * Answers questions about what is on screen by walking the UI Automation tree. A facility creates
 * the automation object and its control-view walker, a probe turns a point or window handle into
 * an element, and elements lead on to their children and siblings. The probe and its elements
 * share ownership of that pair of COM objects, so an element stays usable after its probe is gone.
 * A failed COM call and a null result both come out as nullptr or nullopt, so callers see absence
 * and no error code.
 */
#include "platform/windows/accessibility_uia.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/windows/wide_text.hpp"

namespace velko {
namespace {

// One reference to a COM object, released when dropped.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    // Without this test a self-move would release the object and then keep nothing.
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Where a call writes the reference it hands out.
  T** put() {
    // The callee overwrites the pointer without releasing it, so the old reference has to go
    // first. The slot is then null, which lets operator bool notice a call that succeeds but
    // writes nothing.
    reset();
    return &object_;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void reset() {
    // The member is cleared before Release runs, so a second reset() finds nothing to release.
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }
  T* object_ = nullptr;
};

// What every element of a probe needs: released after the last of them.
struct ProbeObjects {
  // Members are destroyed in reverse order, so the walker is released before the automation object
  // it came from.
  ComRef<IUIAutomation> automation;
  ComRef<IUIAutomationTreeWalker> walker;  // the control view
};

// A BSTR's units as UTF-8; the string is freed.
std::string take_bstr(BSTR text) {
  if (text == nullptr) return {};
  // The length comes from the BSTR's own prefix, so text with embedded NUL units is kept whole.
  std::string out = win::from_wide(std::wstring_view(text, SysStringLen(text)));
  SysFreeString(text);
  return out;
}

class UiaElement final : public AccessibleElement {
 public:
  UiaElement(std::shared_ptr<const ProbeObjects> probe, ComRef<IUIAutomationElement> element)
      : probe_(std::move(probe)), element_(std::move(element)) {}

  std::optional<std::uint32_t> pid() override {
    int pid = 0;
    // Zero and negative ids count as unknown, which also makes the cast to unsigned lossless.
    if (FAILED(element_->get_CurrentProcessId(&pid)) || pid <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
  }

  std::optional<ControlType> control_type() override {
    CONTROLTYPEID type = 0;
    if (FAILED(element_->get_CurrentControlType(&type))) return std::nullopt;
    return control_type_of(type);
  }

  std::optional<ElementRect> rectangle() override {
    RECT rect{};
    if (FAILED(element_->get_CurrentBoundingRectangle(&rect))) return std::nullopt;
    return ElementRect{static_cast<std::int32_t>(rect.left), static_cast<std::int32_t>(rect.top),
                       static_cast<std::int32_t>(rect.right), static_cast<std::int32_t>(rect.bottom)};
  }

  std::optional<std::string> value() override {
    ComRef<IUnknown> pattern;
    // An element without the Value pattern can answer with success and a null pointer, so both are
    // tested.
    if (FAILED(element_->GetCurrentPattern(uia::kValuePattern, pattern.put())) || !pattern) return std::nullopt;
    ComRef<IUIAutomationValuePattern> value;
    // The pattern arrives as a bare IUnknown and has to be asked for its typed interface; the two
    // references are released separately on return.
    if (FAILED(pattern->QueryInterface(uia::kIidIUIAutomationValuePattern, reinterpret_cast<void**>(value.put()))) ||
        !value) {
      return std::nullopt;
    }
    BSTR text = nullptr;
    const HRESULT read = value->get_CurrentValue(&text);
    std::string out = take_bstr(text);  // freed on failure too
    if (FAILED(read)) return std::nullopt;
    return out;
  }

  std::unique_ptr<AccessibleElement> first_child() override {
    ComRef<IUIAutomationElement> child;
    // Running out of children is not a failure: the call succeeds with null, and wrap() turns that
    // into nullptr.
    if (FAILED(probe_->walker->GetFirstChildElement(element_.get(), child.put()))) return nullptr;
    return wrap(std::move(child));
  }

  std::unique_ptr<AccessibleElement> next_sibling() override {
    ComRef<IUIAutomationElement> sibling;
    if (FAILED(probe_->walker->GetNextSiblingElement(element_.get(), sibling.put()))) return nullptr;
    return wrap(std::move(sibling));
  }

  static std::unique_ptr<AccessibleElement> wrap(const std::shared_ptr<const ProbeObjects>& probe,
                                                 ComRef<IUIAutomationElement> element) {
    // Testing for null here lets each caller check only the HRESULT.
    if (!element) return nullptr;
    return std::make_unique<UiaElement>(probe, std::move(element));
  }

 private:
  std::unique_ptr<AccessibleElement> wrap(ComRef<IUIAutomationElement> element) const {
    return wrap(probe_, std::move(element));
  }

  // Declared before element_, so the element is released first and the shared objects, if this was
  // their last owner, after it.
  std::shared_ptr<const ProbeObjects> probe_;
  ComRef<IUIAutomationElement> element_;
};

class UiaProbe final : public AccessibilityProbe {
 public:
  explicit UiaProbe(std::shared_ptr<const ProbeObjects> objects) : objects_(std::move(objects)) {}

  std::unique_ptr<AccessibleElement> element_at(PhysicalPoint point) override {
    ComRef<IUIAutomationElement> element;
    if (FAILED(objects_->automation->ElementFromPoint(POINT{point.x, point.y}, element.put()))) return nullptr;
    return UiaElement::wrap(objects_, std::move(element));
  }

  std::unique_ptr<AccessibleElement> element_of_window(WindowId window) override {
    ComRef<IUIAutomationElement> element;
    // The id is widened to pointer size before it is reinterpreted as a handle.
    const auto handle = reinterpret_cast<UIA_HWND>(static_cast<std::uintptr_t>(window));
    if (FAILED(objects_->automation->ElementFromHandle(handle, element.put()))) return nullptr;
    return UiaElement::wrap(objects_, std::move(element));
  }

 private:
  std::shared_ptr<const ProbeObjects> objects_;
};

class UiaAccessibility final : public AccessibilityFacility {
 public:
  explicit UiaAccessibility(AutomationMaker make) : make_(std::move(make)) {}

  std::unique_ptr<AccessibilityProbe> begin_probe() override {
    // The thread stays in the apartment afterwards: a pool thread that is
    // used again needs it again, and a second call only counts.
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto objects = std::make_shared<ProbeObjects>();
    // A maker may report success and still leave null, so the pointer is tested as well.
    if (FAILED(make_(objects->automation.put())) || !objects->automation) return nullptr;
    if (FAILED(objects->automation->get_ControlViewWalker(objects->walker.put())) || !objects->walker) return nullptr;
    return std::make_unique<UiaProbe>(std::move(objects));
  }

 private:
  AutomationMaker make_;
};

}  // namespace

ControlType control_type_of(CONTROLTYPEID type) {
  // Any id other than the edit control's, including ones unknown here, falls into `other`.
  return type == uia::kEditControlType ? ControlType::edit : ControlType::other;
}

std::shared_ptr<AccessibilityFacility> make_uia_accessibility(AutomationMaker make) {
  return std::make_shared<UiaAccessibility>(std::move(make));
}

std::shared_ptr<AccessibilityFacility> make_uia_accessibility() {
  // Creation waits inside the lambda until begin_probe() calls it, so each probe gets its own
  // object, made after its thread has entered the apartment.
  return make_uia_accessibility([](IUIAutomation** automation) {
    return CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                            reinterpret_cast<void**>(automation));
  });
}

}  // namespace velko
