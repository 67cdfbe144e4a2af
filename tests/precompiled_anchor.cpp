// The one source of the target that builds the tests' shared precompiled header
// (cmake/QxrHelpers.cmake); GoogleTest's main makes it a program like the tests.
