# The Debian package: `cpack -G DEB` in the build folder packs what `cmake --install` installs,
# under /usr, with the libraries it links found by dpkg-shlibdeps as its dependencies.
set(CPACK_PACKAGE_NAME korvo-watermark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvo Watermark developers <korvo-watermark@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch watermarking of pictures, with a Chinese window and a command line")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvo Watermark stamps a text or picture watermark onto many pictures at once, laid out on \
each picture's own size. It reads JPEG, PNG, GIF, BMP, TIFF, WebP, HEIF/AVIF, JPEG 2000 and \
icons and keeps the camera metadata. The window (Qt 6) speaks Chinese; korvo-watermark batch \
does the same without one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libheif and OpenJPEG are opened at run time, so dpkg-shlibdeps cannot see them; CPack adds
# the rest to them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libheif1, libopenjp2-7")
# Qt's Chinese dialogs and a font with Chinese characters, for the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
