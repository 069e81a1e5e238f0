# The application icon: icon.svg beside this file, rendered to PNG at build time, both for
# the desktop's icon theme and for the window itself.
include_guard(GLOBAL)

find_program(MONITOR_RSVG_CONVERT rsvg-convert REQUIRED)

# A custom command in the calling directory that renders the icon to OUTPUT, SIZE pixels square.
function(monitor_render_icon output size)
  set(svg ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/icon.svg)
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${MONITOR_RSVG_CONVERT} --width ${size} --height ${size} --output ${output} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
endfunction()

# Gives TARGET the icon as the Qt resource :/icons/vexal-monitor.png. One large size is
# enough: Qt scales it for the title bar and the task switcher.
function(monitor_add_window_icon target)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/window-icon/vexal-monitor.png)
  monitor_render_icon(${png} 256)
  qt_add_resources(${target} window_icon
    PREFIX /icons
    BASE ${CMAKE_CURRENT_BINARY_DIR}/window-icon
    FILES ${png})
endfunction()

# Gives the Windows program TARGET its resources: the icon that Explorer and the taskbar show
# (several sizes in one .ico), the application manifest and the version information.
function(monitor_add_windows_resources target)
  find_program(MONITOR_ICOTOOL icotool REQUIRED)
  set(directory ${CMAKE_CURRENT_BINARY_DIR}/windows-resources)
  set(pngs "")
  foreach(size 16 24 32 48 64 256)
    monitor_render_icon(${directory}/icon-${size}.png ${size})
    list(APPEND pngs ${directory}/icon-${size}.png)
  endforeach()
  set(MONITOR_ICON_FILE ${directory}/vexal-monitor.ico)
  # The large size stays PNG inside the .ico, as Windows expects of 256 px icons.
  list(POP_BACK pngs large)
  add_custom_command(
    OUTPUT ${MONITOR_ICON_FILE}
    COMMAND ${MONITOR_ICOTOOL} --create --output=${MONITOR_ICON_FILE} ${pngs} --raw=${large}
    DEPENDS ${pngs} ${large}
    COMMENT "Making the Windows icon"
    VERBATIM)
  set(MONITOR_MANIFEST_FILE ${directory}/vexal-monitor.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/windows/vexal-monitor.manifest.in
                 ${MONITOR_MANIFEST_FILE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/windows/vexal-monitor.rc.in
                 ${directory}/vexal-monitor.rc @ONLY)
  target_sources(${target} PRIVATE ${directory}/vexal-monitor.rc)
  set_source_files_properties(${directory}/vexal-monitor.rc PROPERTIES
    OBJECT_DEPENDS "${MONITOR_ICON_FILE};${MONITOR_MANIFEST_FILE}")
endfunction()
