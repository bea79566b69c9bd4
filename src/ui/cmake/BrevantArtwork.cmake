# brevant_artwork(<target> <svg files...>): renders each SVG at its own size
# (<Name>.png) and at twice that size (<Name>@2x.png) with rsvg-convert, and
# bundles both into <target> as :/images/<Name>.png and :/images/<Name>@2x.png.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(brevant_artwork target)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/artwork)
  file(MAKE_DIRECTORY ${outdir})
  set(pngs)
  foreach(svg IN LISTS ARGN)
    get_filename_component(svg ${svg} ABSOLUTE)
    get_filename_component(name ${svg} NAME_WE)
    set(png1 ${outdir}/${name}.png)
    set(png2 ${outdir}/${name}@2x.png)
    add_custom_command(OUTPUT ${png1} ${png2}
      COMMAND ${RSVG_CONVERT} --format=png --zoom=1 --output=${png1} ${svg}
      COMMAND ${RSVG_CONVERT} --format=png --zoom=2 --output=${png2} ${svg}
      DEPENDS ${svg}
      COMMENT "Rendering ${name}.svg"
      VERBATIM)
    set_source_files_properties(${png1} ${png2} PROPERTIES GENERATED TRUE)
    list(APPEND pngs ${png1} ${png2})
  endforeach()
  qt_add_resources(${target} "${target}_artwork" PREFIX "/images" BASE ${outdir} FILES ${pngs})
endfunction()
