# brevant_artwork(<target> <svg files...>)
# Renders every SVG source to <Name>.png at its own width and height and to
# <Name>@2x.png at twice that, with rsvg-convert at build time, and bundles
# both into <target> as the Qt resources :/images/<Name>.png and
# :/images/<Name>@2x.png. An SVG whose root carries data-alpha="none" is
# flattened to a PNG without an alpha channel. The PNGs carry no date, so that
# the same sources give the same bytes from build to build.

find_program(BREVANT_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BREVANT_IMAGEMAGICK_CONVERT convert REQUIRED)

function(brevant_artwork target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/artwork)
  file(MAKE_DIRECTORY ${out_dir})
  set(pngs)
  foreach(svg IN LISTS ARGN)
    get_filename_component(svg_abs ${svg} ABSOLUTE)
    get_filename_component(name ${svg} NAME_WE)
    file(STRINGS ${svg_abs} opaque_marker REGEX "data-alpha=\"none\"")
    foreach(scale 1 2)
      if(scale EQUAL 1)
        set(png ${out_dir}/${name}.png)
      else()
        set(png ${out_dir}/${name}@2x.png)
      endif()
      if(opaque_marker)
        add_custom_command(OUTPUT ${png}
          COMMAND ${BREVANT_RSVG_CONVERT} --zoom=${scale} --format=png --output=${png}.rgba.png ${svg_abs}
          COMMAND ${BREVANT_IMAGEMAGICK_CONVERT} ${png}.rgba.png -background black -alpha remove -alpha off
                  -define png:exclude-chunk=date,time PNG24:${png}
          COMMAND ${CMAKE_COMMAND} -E remove ${png}.rgba.png
          DEPENDS ${svg_abs}
          COMMENT "Rendering ${name} (${scale}x, opaque)"
          VERBATIM)
      else()
        add_custom_command(OUTPUT ${png}
          COMMAND ${BREVANT_RSVG_CONVERT} --zoom=${scale} --format=png --output=${png} ${svg_abs}
          DEPENDS ${svg_abs}
          COMMENT "Rendering ${name} (${scale}x)"
          VERBATIM)
      endif()
      list(APPEND pngs ${png})
    endforeach()
  endforeach()
  qt_add_resources(${target} "${target}_artwork"
    PREFIX "/images"
    BASE ${out_dir}
    FILES ${pngs})
endfunction()

# brevant_sounds(<target> <script>): runs the script with an output folder at
# build time and bundles camera_click.wav, rollover.wav and success.wav as :/sounds/.
function(brevant_sounds target script)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/sounds)
  set(wavs ${out_dir}/camera_click.wav ${out_dir}/rollover.wav ${out_dir}/success.wav)
  add_custom_command(OUTPUT ${wavs}
    COMMAND ${script} ${out_dir}
    DEPENDS ${script}
    COMMENT "Making the sounds"
    VERBATIM)
  qt_add_resources(${target} "${target}_sounds"
    PREFIX "/sounds"
    BASE ${out_dir}
    FILES ${wavs})
endfunction()
