# brevant_artwork(<target> <svg files...>): renders every SVG source to
# <Name>.png at its own size and <Name>@2x.png at twice it (rsvg-convert), and
# bundles both into the target's Qt resources as :/images/<Name>.png and
# :/images/<Name>@2x.png.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(brevant_artwork target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/artwork)
  file(MAKE_DIRECTORY ${out_dir})
  set(pngs)
  foreach(svg IN LISTS ARGN)
    get_filename_component(svg_path ${svg} ABSOLUTE)
    get_filename_component(name ${svg} NAME_WE)
    set(png ${out_dir}/${name}.png)
    set(png2 ${out_dir}/${name}@2x.png)
    add_custom_command(
      OUTPUT ${png} ${png2}
      COMMAND ${RSVG_CONVERT} -o ${png} ${svg_path}
      COMMAND ${RSVG_CONVERT} -z 2 -o ${png2} ${svg_path}
      DEPENDS ${svg_path}
      COMMENT "Artwork ${name}"
      VERBATIM)
    list(APPEND pngs ${png} ${png2})
  endforeach()
  set_source_files_properties(${pngs} PROPERTIES GENERATED TRUE)
  string(MAKE_C_IDENTIFIER "${target}_artwork" resource_name)
  qt_add_resources(${target} ${resource_name} PREFIX /images BASE ${out_dir} FILES ${pngs})
endfunction()
