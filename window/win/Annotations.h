#pragma once

// What screen readers are told beyond what the standard controls say of themselves,
// through Windows' own annotation service (IAccPropServices) on the controls as they
// are: the status label is a polite live region, and the log is named "Log".

#include <windows.h>
#include <oleacc.h>

namespace window::win {

// {C12BCD8E-2A8E-4950-8AE7-3625111D58EB}: UI Automation's LiveSetting, which screen
// readers read to know that a change of this control is to be spoken.
inline constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
inline constexpr long kLivePolite = 1;  // LiveSetting's Polite: spoken when the reader is idle
// {608D3DF8-8128-4AA7-A428-F55E49267291}: MSAA's name of an object.
inline constexpr GUID kAccNameProperty = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
inline constexpr wchar_t kLogName[] = L"Log";

// Makes the annotations through `services`; false when one was refused.
bool Annotate(IAccPropServices& services, HWND status, HWND log);

// Loads COM and the annotation service from System32 and annotates. False when the
// system has no such service or refuses: the window works as before, and only a screen
// reader misses the annotations, so nothing is shown to the operator.
bool AnnotateForScreenReaders(HWND status, HWND log);

}  // namespace window::win
