"""The Windows program is one self-contained x86-64 console .exe: it imports
only DLLs that every Windows 10/11 has, so nothing needs to sit beside it."""

import os
import re
import subprocess

import pytest

# System DLLs of every Windows installation (lower case).
SYSTEM_DLLS = {
    "kernel32.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll", "crypt32.dll", "user32.dll", "shell32.dll",
    "ole32.dll", "iphlpapi.dll", "msvcrt.dll", "bcrypt.dll", "gdi32.dll", "secur32.dll", "ntdll.dll",
}


@pytest.fixture(scope="module")
def headers():
    exe = os.environ.get("QUILL_WINDOWS_BINARY")
    if not exe or not os.path.isfile(exe):
        pytest.fail("QUILL_WINDOWS_BINARY must name build-win64/quillMarten.exe")
    done = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("utf-8", "replace")


def test_imports_only_system_dlls(headers):
    imported = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", headers, flags=re.M)}
    assert "kernel32.dll" in imported
    # A universal C runtime (ucrt / api-ms-win-crt-*) would do too; anything else (libstdc++-6.dll,
    # libwinpthread-1.dll, libssh.dll, libcrypto-3-x64.dll, zlib1.dll...) means a missing static link.
    foreign = {name for name in imported if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-crt-")
               and name != "ucrtbase.dll"}
    assert foreign == set()


def test_is_an_x86_64_console_program(headers):
    assert re.search(r"file format pei-x86-64", headers)
    assert re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", headers, flags=re.M)
