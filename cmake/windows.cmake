# The Windows build: every library is linked statically from the prefix that
# scripts/windows-deps builds (QUILL_WINDOWS_DEPS), so the .exe runs on a clean
# Windows with nothing beside it.
if(NOT QUILL_WINDOWS_DEPS OR NOT EXISTS "${QUILL_WINDOWS_DEPS}/lib/libssh.a")
  message(FATAL_ERROR "QUILL_WINDOWS_DEPS must name the prefix printed by scripts/windows-deps")
endif()
set(deps_lib "${QUILL_WINDOWS_DEPS}/lib")

# The cross-compiler must not search /usr/include (glibc's headers would come
# along), so the header-only libraries are reached through links to just them.
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(header asio asio.hpp nlohmann)
  file(CREATE_LINK "/usr/include/${header}" "${host_headers}/${header}" SYMBOLIC)
endforeach()

add_library(quill_deps INTERFACE)
target_include_directories(quill_deps SYSTEM INTERFACE "${QUILL_WINDOWS_DEPS}/include" "${host_headers}")
target_compile_definitions(quill_deps INTERFACE LIBSSH_STATIC UTF8PROC_STATIC _WIN32_WINNT=0x0A00)
target_link_libraries(quill_deps INTERFACE
  "${deps_lib}/libssh.a" "${deps_lib}/libssl.a" "${deps_lib}/libcrypto.a" "${deps_lib}/libutf8proc.a"
  "/usr/${MINGW_TRIPLET}/lib/libz.a"
  ws2_32 mswsock iphlpapi crypt32 shell32 advapi32 user32 ole32)

add_library(GTest::gtest STATIC IMPORTED)
set_target_properties(GTest::gtest PROPERTIES IMPORTED_LOCATION "${deps_lib}/libgtest.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUILL_WINDOWS_DEPS}/include")
foreach(lib gtest_main gmock gmock_main)
  add_library(GTest::${lib} STATIC IMPORTED)
  set_target_properties(GTest::${lib} PROPERTIES IMPORTED_LOCATION "${deps_lib}/lib${lib}.a"
    INTERFACE_LINK_LIBRARIES GTest::gtest)
endforeach()

# libstdc++, libgcc and winpthread go inside the .exe.
add_link_options(-static -static-libgcc -static-libstdc++)

# The manifest makes the ANSI code page UTF-8 (libssh and argv use narrow
# paths) and declares long-path awareness.
enable_language(RC)
set(QUILL_WINDOWS_RESOURCES "${CMAKE_SOURCE_DIR}/src/local/windows/quillMarten.rc")
add_link_options($<$<CONFIG:Release>:-s>)

# GCC 12 warns falsely about std::string copies at -O3 (GCC bug 105651).
add_compile_options(-Wno-restrict)
