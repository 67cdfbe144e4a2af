// Which sanitizers a test build has, the same from gcc and clang (gcc defines
// __SANITIZE_ADDRESS__; clang answers __has_feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QXTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXTEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QXTEST_ADDRESS_SANITIZER
#define QXTEST_ADDRESS_SANITIZER 0
#endif
