// The application's identity and the static settings of its one window.
#pragma once

namespace tessival::shell {

inline constexpr const char* kApplicationId = "com.vellmarch.tessival";
// The name a WebDriver client sees as the browser name.
inline constexpr const char* kApplicationName = "tessival";
// The application's version, as a WebDriver session reports it.
inline constexpr unsigned kVersionMajor = 0;
inline constexpr unsigned kVersionMinor = 1;
inline constexpr unsigned kVersionMicro = 0;

// The window labelled "main": its label is also its GTK widget name.
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWindowTitle = "vmL2";
inline constexpr int kInitialWidth = 760;
inline constexpr int kInitialHeight = 450;
inline constexpr int kMinimumWidth = 500;
inline constexpr int kMinimumHeight = 300;

}  // namespace tessival::shell
