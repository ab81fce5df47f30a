# What gets installed, and the Debian package made of it (CPack).
#
# The rules use paths under the prefix as Linux hosts look for plug-ins there: lib/vst3 and lib/lv2 for the
# two bundles, bin for the standalone application and the command-line tools. `cmake --install` and CPack
# (prefix /usr) follow them as they stand; `make install` installs into a staging folder first and places
# the bundles into the user's ~/.vst3 and ~/.lv2 (see InstallByManifest.cmake).

# Installing never builds: `make install` and `make deb` build what ships first (the tests and benchmarks need
# not exist), and CPack's own install step would otherwise build every target of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

get_target_property(_vst3_bundle AmberBow_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(_lv2_bundle AmberBow_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
# the bundles as folders, with the module's permissions kept
install(DIRECTORY ${_vst3_bundle} DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT plugins)
install(DIRECTORY ${_lv2_bundle} DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT plugins)
install(TARGETS AmberBow_Standalone amberbow-render amberbow-viewer amberbow-snapshot
    RUNTIME DESTINATION bin COMPONENT programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qm-amber-bow)
set(CPACK_PACKAGE_VENDOR "Quillmere Audio")
set(CPACK_PACKAGE_CONTACT "Quillmere Audio <support@quillmere-audio.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QM Amber Bow: dynamic EQ, harshness suppression and body for bowed strings")
set(CPACK_PACKAGE_DESCRIPTION
    "The plug-in as VST3 (/usr/lib/vst3) and LV2 (/usr/lib/lv2), the standalone application and the
command-line renderer, viewer and snapshot tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillmere-audio.example")
# the libraries the binaries link (FFTW, the codecs, the image libraries), as dpkg-shlibdeps finds them
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
