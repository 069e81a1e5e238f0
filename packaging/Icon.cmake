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
