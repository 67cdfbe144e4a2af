# The SDK sources that a plug-in carries, compiled once with the fuzzer's instrumentation for
# every plug-in fuzz target (qxr_add_format_plugin's FUZZ exports).
set(qxr_sdk_dir ${PROJECT_SOURCE_DIR}/plugins/sdk)
add_library(qxr_fuzz_plugin_sdk OBJECT
  ${qxr_sdk_dir}/DiskMappingPointer.cpp
  ${qxr_sdk_dir}/ImageFit.cpp
  ${qxr_sdk_dir}/PluginBitmap.cpp
  ${qxr_sdk_dir}/PluginInterface.cpp
  ${qxr_sdk_dir}/PluginSkeleton.cpp)
target_include_directories(qxr_fuzz_plugin_sdk PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qxr_fuzz_plugin_sdk PUBLIC qxr_warnings qxr_platform_io)
