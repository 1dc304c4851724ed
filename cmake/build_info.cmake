# Writes build_info.hpp with the release, revision and target triple; the file is only touched when
# its content changes, so an unchanged revision rebuilds nothing.
#
# The revision is the REVISION given at configure time, or else that of the sources (revision.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/revision.cmake")
set(rev "${REVISION}")
if(rev STREQUAL "")
  mirn_source_revision(rev "${SOURCE_DIR}")
endif()
string(TOLOWER "${rev}" rev)
if(NOT rev MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "revision '${rev}' is not 10 hex digits")
endif()

set(content "// Generated at build time; do not edit.\n#pragma once\n\nnamespace mirn::build_info {\ninline constexpr const char* release = \"${RELEASE}\";\ninline constexpr const char* revision = \"${rev}\";\ninline constexpr const char* revision_suffix = \"\";\ninline constexpr const char* target_triple = \"${TRIPLE}\";\n}  // namespace mirn::build_info\n")
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
