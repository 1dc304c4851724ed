# Writes build_info.hpp with the release, revision and target triple; the file is only touched when
# its content changes, so an unchanged revision rebuilds nothing.
#
# The revision is, in this order: the REVISION given at configure time; the first 10 hex digits of the
# git commit of SOURCE_DIR; and outside a git checkout, the first 10 hex digits of a SHA-256 over the
# names and contents of the files that make up the build (CMakeLists.txt, cmake/, src/, tools/), so an
# unpacked source archive still gets a stable, content-derived identifier.
set(rev "${REVISION}")
if(rev STREQUAL "")
  find_program(GIT git)
  if(GIT AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse HEAD
      OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${head}" 0 10 rev)
    endif()
  endif()
endif()
if(rev STREQUAL "")
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake/*" "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/tools/*")
  list(SORT files)
  set(digest "")
  foreach(f IN LISTS files)
    file(SHA256 "${SOURCE_DIR}/${f}" h)
    string(APPEND digest "${f}:${h}\n")
  endforeach()
  string(SHA256 all "${digest}")
  string(SUBSTRING "${all}" 0 10 rev)
endif()
string(TOLOWER "${rev}" rev)
if(NOT rev MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "revision '${rev}' is not 10 hex digits")
endif()

set(content "// Generated at build time; do not edit.\n#pragma once\n\nnamespace mirn::build_info {\ninline constexpr const char* release = \"${RELEASE}\";\ninline constexpr const char* revision = \"${rev}\";\ninline constexpr const char* revision_suffix = \"\";\ninline constexpr const char* target_triple = \"${TRIPLE}\";\n}  // namespace mirn::build_info\n")
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
