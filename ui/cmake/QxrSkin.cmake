# qxr_add_skin(<target> DIR <folder> NAME <name>)
#
# Packs every file under <folder> into a ZIP archive at build time and links the archive into
# <target> as read-only data. The program gets the bytes from
#   extern "C" const unsigned char* qxr_skin_<name>(size_t* size);
# (declare it with QXR_DECLARE_SKIN(<name>) from ui/skin_embed.h) and hands them to
# CPaintManagerUI::SetResourceZip. Entry names are the paths relative to <folder>.
set(QXR_SKIN_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/skin_data.cpp.in CACHE INTERNAL "")

function(qxr_add_skin target)
  cmake_parse_arguments(A "" "DIR;NAME" "" ${ARGN})
  if(NOT A_DIR OR NOT A_NAME)
    message(FATAL_ERROR "qxr_add_skin: DIR and NAME are required")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${A_DIR} ${A_DIR}/*)
  list(SORT files)
  if(NOT files)
    message(FATAL_ERROR "qxr_add_skin: ${A_DIR} holds no files")
  endif()
  list(TRANSFORM files PREPEND "${A_DIR}/" OUTPUT_VARIABLE inputs)
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/qxr_skin_${A_NAME}.zip)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip "--mtime=2020-01-01 00:00:00 UTC" -- ${files}
    WORKING_DIRECTORY ${A_DIR}
    DEPENDS ${inputs}
    COMMENT "Packing skin ${A_NAME}"
    VERBATIM)
  set(QXR_SKIN_NAME ${A_NAME})
  set(QXR_SKIN_ZIP ${zip})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/qxr_skin_${A_NAME}.cpp)
  configure_file(${QXR_SKIN_TEMPLATE} ${src} @ONLY)
  set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${zip})
  add_custom_target(${target}_skin_${A_NAME} DEPENDS ${zip})
  add_dependencies(${target} ${target}_skin_${A_NAME})
  target_sources(${target} PRIVATE ${src})
endfunction()
