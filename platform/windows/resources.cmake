# The Windows resources of a program: its manifest, version and icon, from
# the .rc file given, which includes platform/windows/program.rc. Included
# by cli/ and ui/ on WIN32 only.
configure_file(${CMAKE_CURRENT_LIST_DIR}/salvik_version.h.in
               ${PROJECT_BINARY_DIR}/platform/windows/salvik_version.h @ONLY)

# salvik_windows_resources(TARGET RC_FILE)
function(salvik_windows_resources target rc_file)
  set(dir ${PROJECT_SOURCE_DIR}/platform/windows)
  file(GLOB manifests ${dir}/*.manifest)
  target_sources(${target} PRIVATE ${rc_file})
  # windres looks on these paths both for included files and for the files
  # that resources name. Nothing tells the build which files an .rc reads,
  # so they are listed for it.
  set_source_files_properties(${rc_file} PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}/platform/windows"
    OBJECT_DEPENDS "${dir}/program.rc;${dir}/salvik.ico;${manifests};${PROJECT_BINARY_DIR}/platform/windows/salvik_version.h")
endfunction()
