# `cpack`: a Debian package on Linux (cpack -G DEB), a disk image of the
# application bundle on macOS. Both hold what `cmake --install` puts in place.

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Camera memory card backup with rsync and verified copies")
set(CPACK_PACKAGE_DESCRIPTION
    "Lists every inserted camera card and copies them all at once with rsync into\n\
date-named photo and video folders; it can verify every copy by its checksum,\n\
sort photos by their EXIF date and eject the cards.")
# The build type keeps debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION})

if(APPLE)
  set(CPACK_GENERATOR DragNDrop)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # What the program runs or loads besides the libraries it links: the
  # transfer, the RAW metadata reader, drag and drop, and the fonts for the
  # Chinese texts and the emoji of the window.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "rsync, libimage-exiftool-perl, tkdnd, fonts-noto-cjk, fonts-noto-color-emoji")
  # Unmounting a card without root goes through udisks; the copy guard, off
  # unless switched on, reads the target disk through smartctl and iostat.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, smartmontools, sysstat")
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS)
    # The linked libraries (Tcl/Tk 8.6, Exiv2, libplist, OpenSSL, xxHash, TurboJPEG,
    # the C++ runtime) under their names and versions on the building system.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    message(STATUS "dpkg-shlibdeps not found: the .deb lists Debian 12's library packages")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
           ", libtcl8.6, libtk8.6, libexiv2-27, libplist3, libssl3, libxxhash0, libturbojpeg0, libstdc++6, libgcc-s1, libc6")
  endif()
endif()

include(CPack)
