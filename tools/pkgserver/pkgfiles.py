"""Package trees for the launcher's integration tests: files written and
read whole, package descriptions (index.osd), and the file index made by
neb-index."""
import os
import subprocess


def write(path, data):
    """Writes str or bytes to path, making its folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def osd(name, ptype, main=None, classpath=None, deps=(), props=(), params=(), version="1,0"):
    """The description of package `name` of type `ptype` (Application,
    Library, Applet, ...): main class, class path, dependencies by URL,
    system properties as (name, value) pairs and parameters."""
    text = '<SOFTPKG NAME="%s" VERSION="%s" TARNWICK-PACKAGETYPE="%s">\n' % (name, version, ptype)
    text += "  <IMPLEMENTATION>"
    if main:
        text += '<TARNWICK-MAINCLASS VALUE="%s"/>' % main
    if classpath:
        text += '<TARNWICK-CLASSPATH VALUE="%s"/>' % classpath
    text += "</IMPLEMENTATION>\n"
    for href in deps:
        text += '  <DEPENDENCY><CODEBASE HREF="%s"/></DEPENDENCY>\n' % href
    if props:
        text += "  <SYSTEMPROPS>" + "".join('<PARAM NAME="%s" VALUE="%s"/>' % p for p in props) + \
                "</SYSTEMPROPS>\n"
    if params:
        text += "  <PARAMETERS>" + "".join('<PARAM VALUE="%s"/>' % p for p in params) + \
                "</PARAMETERS>\n"
    return text + "</SOFTPKG>\n"


def index(neb_index, pkg_dir, timeout=60):
    """Writes pkg_dir/index.xml with the neb-index program."""
    subprocess.run([neb_index, pkg_dir, "-o", os.path.join(pkg_dir, "index.xml")], check=True,
                   timeout=timeout)


def publish(neb_index, pkg_dir, files, description):
    """Writes a package tree (files: relative path -> content), its
    description and its index."""
    write(os.path.join(pkg_dir, "index.osd"), description)
    for rel, data in files.items():
        write(os.path.join(pkg_dir, rel), data)
    index(neb_index, pkg_dir)
