"""The stand-in web servers that load the NSAPI and ISAPI bridge plug-ins,
started for tests and the demo. Each picks its own port and reports it
through a port file; the error output is kept for the test to read."""
import os
import shutil
import subprocess
import tempfile
import time


class _Host:
    # A Windows build runs under wine and is given Windows paths: a subclass
    # sets the runner (["wine"]) and the path translation.
    runner = []

    @staticmethod
    def path(p):
        return p

    def __init__(self, argv, env=None, workdir=None):
        self.dir = workdir or tempfile.mkdtemp(prefix="twhost-")
        self.portfile = os.path.join(self.dir, "port")
        self.log = os.path.join(self.dir, "errors.log")
        self.argv = self.runner + argv + ["-p", "0", "-P", self.path(self.portfile)]
        self.env = dict(os.environ, **(env or {}))
        self.proc = None
        self.port = None

    def start(self, timeout=30):
        """Starts the host; on failure its directory is removed and the
        exception carries its error output."""
        try:
            return self._start(timeout)
        except BaseException:
            self.cleanup()
            raise

    def _start(self, timeout):
        with open(self.log, "ab") as err:
            self.proc = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=err,
                                         env=self.env, cwd=self.dir)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("host ended at start:\n" + self.errors())
            if os.path.exists(self.portfile):
                with open(self.portfile) as f:
                    self.port = int(f.read())
                return self
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("host did not report its port:\n" + self.errors())

    def errors(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class NsapiHost(_Host):
    """tw-nsapi-host with an obj.conf that loads `plugin` and maps each
    ppath to tw_proxy with its parameters: services = {ppath: {name: value}}.
    The document root is a directory of the host's own (self.docroot)."""

    def __init__(self, host_bin, plugin, services, threads=16, env=None):
        super().__init__([host_bin, "-t", str(threads)], env)
        self.docroot = os.path.join(self.dir, "docs")
        os.makedirs(self.docroot)
        lines = ['Init fn="load-modules" shlib="%s" funcs="tw_init,tw_proxy"' % self.path(plugin),
                 'Init fn="tw_init"',
                 'Init fn="document-root" root="%s"' % self.path(self.docroot)]
        for ppath, params in services.items():
            lines.append('<Object ppath="%s">' % ppath)
            lines.append('Service fn="tw_proxy" ' +
                         " ".join('%s="%s"' % kv for kv in params.items()))
            lines.append("</Object>")
        conf = os.path.join(self.dir, "obj.conf")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        at = len(self.runner) + 1
        self.argv[at:at] = ["-c", self.path(conf), "-e", self.path(self.log)]


class IsapiHost(_Host):
    """tw-isapi-host with a copy of the extension in a directory of its own,
    beside `ini` (the text of isapibridge.ini; None: no file)."""

    def __init__(self, host_bin, extension, prefix, ini=None, threads=16, env=None,
                 no_all_raw=False):
        workdir = tempfile.mkdtemp(prefix="twisapi-")
        lib = os.path.join(workdir, os.path.basename(extension))
        shutil.copy(extension, lib)
        if ini is not None:
            with open(os.path.join(workdir, "isapibridge.ini"), "w") as f:
                f.write(ini)
        super().__init__([host_bin, "-l", self.path(lib), "-m", prefix, "-t", str(threads)] +
                         (["-n"] if no_all_raw else []), env, workdir)


def winpath(p):
    """A Unix path as a Windows program under wine sees it (wine maps / to Z:)."""
    return "Z:" + os.path.abspath(p).replace("/", "\\")


class WineNsapiHost(NsapiHost):
    """tw-nsapi-host.exe with a plug-in DLL, under wine (WINEPREFIX set)."""
    runner = ["wine"]
    path = staticmethod(winpath)


class WineIsapiHost(IsapiHost):
    """tw-isapi-host.exe with isapibridge.dll, under wine (WINEPREFIX set)."""
    runner = ["wine"]
    path = staticmethod(winpath)
