# The revision of a source tree, as `mirnctl -V` shows it: the first 10 hex digits of the git commit of
# SOURCE_DIR; outside a git checkout, the first 10 hex digits of a SHA-256 over the names and contents of
# the files that make up the build (CMakeLists.txt, cmake/, src/, tools/), so an unpacked source archive
# still gets a stable, content-derived identifier.
#
# Included, it defines mirn_source_revision(OUT SOURCE_DIR). Run as a script, it prints the revision of
# -DSOURCE_DIR=...: the package build, which works on a copy without the git directory, is handed the
# revision this way.
function(mirn_source_revision out source_dir)
  set(rev "")
  find_program(GIT git)
  if(GIT AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND ${GIT} -C "${source_dir}" rev-parse HEAD
      OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${head}" 0 10 rev)
    endif()
  endif()
  if(rev STREQUAL "")
    file(GLOB_RECURSE files RELATIVE "${source_dir}"
      "${source_dir}/CMakeLists.txt" "${source_dir}/cmake/*" "${source_dir}/src/*" "${source_dir}/tools/*")
    list(SORT files)
    set(digest "")
    foreach(f IN LISTS files)
      file(SHA256 "${source_dir}/${f}" h)
      string(APPEND digest "${f}:${h}\n")
    endforeach()
    string(SHA256 all "${digest}")
    string(SUBSTRING "${all}" 0 10 rev)
  endif()
  set(${out} "${rev}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  mirn_source_revision(rev "${SOURCE_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${rev}")
endif()
