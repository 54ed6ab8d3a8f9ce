#pragma once
// The extended attribute in which Finder keeps a file's tags.

namespace kobarin::platform::macos {

inline constexpr const char* kTagAttributeName = "com.apple.metadata:_kMDItemUserTags";

}  // namespace kobarin::platform::macos
