#pragma once
// The accessibility tree through UI Automation (COM): the element at a
// point or of a window from IUIAutomation, its neighbours in the control
// view, its process, control type, rectangle and Value pattern. Each probe
// runs in the multithreaded apartment of the thread that begins it, and
// holds its COM objects until its last element is gone.

#include <functional>
#include <memory>
#include <optional>

#include "platform/accessibility.hpp"
#include "platform/windows/uia_abi.hpp"

namespace velko {

// The kind the probes tell apart, from a UI Automation control type.
ControlType control_type_of(CONTROLTYPEID type);

// Makes the UI Automation object for one probe, or fails.
using AutomationMaker = std::function<HRESULT(IUIAutomation** automation)>;

// Probes on what `make` answers (the tests hand in a tree of their own).
std::shared_ptr<AccessibilityFacility> make_uia_accessibility(AutomationMaker make);
// Probes on the system's CUIAutomation, created in-process.
std::shared_ptr<AccessibilityFacility> make_uia_accessibility();

}  // namespace velko
