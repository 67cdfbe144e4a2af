# The SDK sources that a plug-in carries, compiled once with the fuzzer's instrumentation for
# every plug-in fuzz target (qxr_add_format_plugin's FUZZ exports).
set(qxr_sdk_dir ${PROJECT_SOURCE_DIR}/plugins/sdk)
add_library(qxr_fuzz_plugin_sdk OBJECT EXCLUDE_FROM_ALL
  ${qxr_sdk_dir}/DiskMappingPointer.cpp
  ${qxr_sdk_dir}/ImageFit.cpp
  ${qxr_sdk_dir}/PluginBitmap.cpp
  ${qxr_sdk_dir}/PluginInterface.cpp
  ${qxr_sdk_dir}/PluginSkeleton.cpp)
target_include_directories(qxr_fuzz_plugin_sdk PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qxr_fuzz_plugin_sdk PUBLIC qxr_warnings qxr_platform_io)

# The driver of each export (fuzz_plugin_export.cpp with QXR_FUZZ_EXPORT 1 to 7), compiled once
# and linked into every plug-in's target of that export.
foreach(number RANGE 1 7)
  add_library(qxr_fuzz_plugin_export_${number} OBJECT EXCLUDE_FROM_ALL
    ${PROJECT_SOURCE_DIR}/plugins/fuzz/fuzz_plugin_export.cpp)
  target_include_directories(qxr_fuzz_plugin_export_${number} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(qxr_fuzz_plugin_export_${number} PRIVATE qxr_warnings qxr_platform_io)
  target_compile_definitions(qxr_fuzz_plugin_export_${number} PRIVATE QXR_FUZZ_EXPORT=${number})
  target_compile_options(qxr_fuzz_plugin_export_${number} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
endforeach()
