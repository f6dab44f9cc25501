# What `cmake --install` puts in place. Linux: the program, the window icon in
# the resource tree it looks in, a desktop entry and the menu icons. macOS: an
# application bundle, which the build tree already holds.

# Installing and packaging build only what is installed (the program), not
# every test and benchmark first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Who answers for the package (its Maintainer field and changelog).
set(QUORVEL_MAINTAINER "Quorvel developers <packages@quorvel.org>" CACHE STRING "Package maintainer")
# The Debian version: the program's, then the package's own revision.
set(QUORVEL_DEB_VERSION ${PROJECT_VERSION}-1)

# Writes `name` into the build folder as `input` compressed by gzip -9n (no
# name or time stamp inside, so the package builds the same each time).
function(quorvel_gzip input name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  execute_process(COMMAND gzip -9n -c ${input} OUTPUT_FILE ${CMAKE_BINARY_DIR}/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
endfunction()

set(QUORVEL_WINDOW_ICON ${CMAKE_SOURCE_DIR}/src/resources/icon.png)
# Sizes made from the window icon by packaging/make-icons.
set(QUORVEL_MENU_ICON_SIZES 16 22 24 32 48 64 128 256)

if(APPLE)
  set(bundle_icon ${CMAKE_SOURCE_DIR}/packaging/macos/quorvel.icns)
  target_sources(quorvel PRIVATE ${bundle_icon} ${QUORVEL_WINDOW_ICON})
  set_source_files_properties(${bundle_icon} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  # The program looks for its window icon under Contents/Resources/src/resources.
  set_source_files_properties(${QUORVEL_WINDOW_ICON} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/src/resources)
  set_target_properties(quorvel PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME Quorvel
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME Quorvel
    MACOSX_BUNDLE_GUI_IDENTIFIER org.quorvel.Quorvel
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE quorvel.icns)
  install(TARGETS quorvel BUNDLE DESTINATION .)
else()
  # Fixed names rather than GNUInstallDirs: the program finds its resources
  # at ../share/quorvel from the folder it runs in.
  install(TARGETS quorvel RUNTIME DESTINATION bin)
  install(FILES ${QUORVEL_WINDOW_ICON} DESTINATION share/quorvel/src/resources)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvel.desktop DESTINATION share/applications)
  # The manual page, and the copyright and changelog a Debian package
  # carries; compressed as Debian wants them, made again when they change.
  quorvel_gzip(${CMAKE_SOURCE_DIR}/packaging/quorvel.1 quorvel.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/quorvel.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION share/doc/quorvel)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/changelog.Debian @ONLY)
  quorvel_gzip(${CMAKE_BINARY_DIR}/changelog.Debian changelog.Debian.gz)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz DESTINATION share/doc/quorvel)
  foreach(size ${QUORVEL_MENU_ICON_SIZES})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/quorvel-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME quorvel.png)
  endforeach()
endif()
