"""Whether strace can trace here: one home for the end-to-end suite and the
fault run, which both fault the program's calls through it."""
import shutil
import subprocess


def strace_available():
    """strace is installed and may trace a child (a container may refuse
    ptrace)."""
    return shutil.which("strace") is not None and subprocess.call(
        ["strace", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL) == 0
