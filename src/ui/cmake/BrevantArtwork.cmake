# brevant_artwork(<target> <svg files...>)
# Renders each SVG (whose width and height are the picture's pixel size) to
# <Name>.png and <Name>@2x.png in the build folder and bundles them into the
# target as the Qt resources :/images/<Name>.png and :/images/<Name>@2x.png.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(brevant_artwork target)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/artwork_${target})
  file(MAKE_DIRECTORY ${outdir})
  set(pngs)
  foreach(svg IN LISTS ARGN)
    get_filename_component(svg_abs ${svg} ABSOLUTE)
    get_filename_component(name ${svg} NAME_WE)
    set(png1 ${outdir}/${name}.png)
    set(png2 ${outdir}/${name}@2x.png)
    add_custom_command(
      OUTPUT ${png1} ${png2}
      COMMAND ${RSVG_CONVERT} --zoom=1 --format=png --output=${png1} ${svg_abs}
      COMMAND ${RSVG_CONVERT} --zoom=2 --format=png --output=${png2} ${svg_abs}
      DEPENDS ${svg_abs}
      COMMENT "Rendering artwork ${name}"
      VERBATIM)
    list(APPEND pngs ${png1} ${png2})
  endforeach()
  set_source_files_properties(${pngs} PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} "${target}_artwork"
    PREFIX "/images"
    BASE ${outdir}
    FILES ${pngs})
endfunction()
