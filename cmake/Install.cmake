# Where `cmake --install` puts each deliverable, laid out as Debian lays out
# its own parts. Every path is relative to the install prefix (given at
# configure time with CMAKE_INSTALL_PREFIX or at install time with --prefix),
# except the system configuration directory when it is given absolute (the
# Debian build passes /etc).
#
#   bin/                              neb, neb_g, neb_boot, neb-index, neb-pack, neb-keygen, neb-sign,
#                                     neb-props, twauth, oci-adduser
#   lib/<triplet>/                    libociw.so.1 (the OCI layer)
#   lib/<triplet>/jni/                JNI libraries (on OpenJDK's default
#                                     java.library.path on Debian)
#   lib/apache2/modules/              mod_tarnwick.so (apxs -q LIBEXECDIR)
#   share/java/                       tarnwick-oci-2.1.jar, tarnwick-helpers-2.1.jar
#                                     (and links without the version)
#   share/man/man1, man8              manual pages
#   share/doc/tarnwick/               the documents of docs/
#   <sysconfdir>/apache2/mods-available/tarnwick.{load,conf}
#   <sysconfdir>/pam.d/twauth         example PAM service (refuses system accounts)
#
# Components: neb, apache, helpers, oracle, ociw (runtime) and ociw-dev (the
# libociw.so link for linking against the layer). Tests, fuzzers, benchmarks
# and the static libraries they use are not installed.

# Libraries go to the multiarch directory whatever the prefix (Debian's
# ld.so.conf.d lists /usr/local/lib/<triplet> too).
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

set(TW_INSTALL_JNIDIR ${CMAKE_INSTALL_LIBDIR}/jni CACHE PATH "JNI libraries, relative to the prefix")
set(TW_INSTALL_JAVADIR ${CMAKE_INSTALL_DATAROOTDIR}/java CACHE PATH "Jar files, relative to the prefix")

# Apache's module directory as apxs reports it, made relative to the prefix
# Apache was built for (Debian's apxs reports /usr/lib/apache2/modules and no
# prefix, so /usr is assumed).
if(APXS AND NOT DEFINED TW_INSTALL_APACHE_MODULEDIR)
  execute_process(COMMAND ${APXS} -q LIBEXECDIR OUTPUT_VARIABLE _libexec OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${APXS} -q PREFIX OUTPUT_VARIABLE _apprefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _apprefix)
    set(_apprefix /usr)
  endif()
  file(RELATIVE_PATH _moddir ${_apprefix} ${_libexec})
  if(NOT _libexec OR _moddir MATCHES "^\\.\\.")
    set(_moddir lib/apache2/modules)
  endif()
  set(TW_INSTALL_APACHE_MODULEDIR ${_moddir} CACHE PATH "Apache modules, relative to the prefix")
endif()

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_man ${CMAKE_SOURCE_DIR}/docs/man)

# Everything installed, so that a build of this one target is enough to
# install (the Debian build uses it).
add_custom_target(deliverables)

# tw_install_targets(COMPONENT c DESTINATION d TARGETS t...): installs the
# targets that this configuration builds; a missing optional one is skipped.
function(tw_install_targets)
  cmake_parse_arguments(I "" "COMPONENT;DESTINATION" "TARGETS" ${ARGN})
  foreach(t ${I_TARGETS})
    if(TARGET ${t})
      install(TARGETS ${t} COMPONENT ${I_COMPONENT}
              RUNTIME DESTINATION ${I_DESTINATION}
              LIBRARY DESTINATION ${I_DESTINATION})
      add_dependencies(deliverables ${t})
    endif()
  endforeach()
endfunction()

# A jar is installed under its versioned name with the plain name as a link
# to it, as Debian's Java policy asks: NAME-2.1.jar and NAME.jar.
function(tw_install_jar target component)
  if(TARGET ${target})
    get_target_property(_jar ${target} JAR_FILE)
    get_filename_component(_name ${_jar} NAME_WE)
    set(_versioned ${_name}-${PROJECT_VERSION}.jar)
    set(_link ${CMAKE_BINARY_DIR}/packaging/jar-links/${_name}.jar)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/jar-links)
    file(CREATE_LINK ${_versioned} ${_link} SYMBOLIC)
    install(FILES ${_jar} DESTINATION ${TW_INSTALL_JAVADIR} RENAME ${_versioned} COMPONENT ${component})
    install(FILES ${_link} DESTINATION ${TW_INSTALL_JAVADIR} COMPONENT ${component})
    add_dependencies(deliverables ${target})
  endif()
endfunction()

function(tw_install_man component)
  foreach(page ${ARGN})
    string(REGEX MATCH "[0-9]$" _sect ${page})
    install(FILES ${_man}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_sect} COMPONENT ${component})
  endforeach()
endfunction()

# The launcher.
tw_install_targets(COMPONENT neb DESTINATION ${CMAKE_INSTALL_BINDIR}
                   TARGETS neb_prog neb_g_prog neb_boot_prog neb_props_prog neb-index neb-pack
                           neb-keygen neb-sign)
tw_install_man(neb neb.1 neb_g.1 neb_boot.1 neb-index.1 neb-pack.1 neb-props.1 neb-keygen.1 neb-sign.1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/launcher.md ${CMAKE_SOURCE_DIR}/docs/neb-index.md
              ${CMAKE_SOURCE_DIR}/docs/neb-launch.md ${CMAKE_SOURCE_DIR}/docs/neb-update.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT neb)

# The Apache module and its two files for a2enmod. The .load file names the
# module by its installed path, which is known only at install time.
if(TARGET mod_tarnwick AND TW_INSTALL_APACHE_MODULEDIR)
  tw_install_targets(COMPONENT apache DESTINATION ${TW_INSTALL_APACHE_MODULEDIR} TARGETS mod_tarnwick)
  set(_mods ${CMAKE_INSTALL_SYSCONFDIR}/apache2/mods-available)
  install(CODE "
    set(_load \"${CMAKE_BINARY_DIR}/packaging/tarnwick.load\")
    file(WRITE \${_load} \"# Loads the Tarnwick bridge; its settings are in tarnwick.conf.\\n\"
         \"LoadModule tarnwick_module \${CMAKE_INSTALL_PREFIX}/${TW_INSTALL_APACHE_MODULEDIR}/mod_tarnwick.so\\n\")
    set(_dest \"${_mods}\")
    if(NOT IS_ABSOLUTE \${_dest})
      set(_dest \"\${CMAKE_INSTALL_PREFIX}/\${_dest}\")
    endif()
    file(INSTALL DESTINATION \${_dest} TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \${_load})" COMPONENT apache)
  install(FILES ${_pkg}/apache2/tarnwick.conf DESTINATION ${_mods} COMPONENT apache)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/bridge.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT apache)
endif()

# The server-process helpers.
tw_install_targets(COMPONENT helpers DESTINATION ${CMAKE_INSTALL_BINDIR} TARGETS twauth)
tw_install_targets(COMPONENT helpers DESTINATION ${TW_INSTALL_JNIDIR}
                   TARGETS twunix twenv twdump twdump_monitors)
tw_install_jar(tarnwick_helpers_jar helpers)
tw_install_man(helpers twauth.8)
install(FILES ${_pkg}/pam.d/twauth DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/pam.d COMPONENT helpers)
install(FILES ${CMAKE_SOURCE_DIR}/docs/helpers.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT helpers)

# The OCI layer: a shared library with a version in its name, and its
# account tool.
if(TARGET ociw)
  install(TARGETS ociw LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT ociw NAMELINK_COMPONENT ociw-dev)
  add_dependencies(deliverables ociw)
endif()
tw_install_targets(COMPONENT ociw DESTINATION ${CMAKE_INSTALL_BINDIR} TARGETS oci-adduser)
tw_install_man(ociw oci-adduser.1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/oci-layer.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ociw)

# The Oracle bridge: JNI library and the driver classes. It finds libociw in
# the library directory above its own, whatever the prefix.
if(TARGET tarnwickoci)
  set_target_properties(tarnwickoci PROPERTIES INSTALL_RPATH "$ORIGIN/..")
endif()
tw_install_targets(COMPONENT oracle DESTINATION ${TW_INSTALL_JNIDIR} TARGETS tarnwickoci)
tw_install_jar(tarnwick_oci_jar oracle)
install(FILES ${CMAKE_SOURCE_DIR}/docs/oracle.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT oracle)
