# The layers of src/: each folder may include its own headers and those of the folders in
# the layers below it, never those of a layer above it or of another folder in its own
# layer. src/CMakeLists.txt names the layers; this file checks every "folder/header"
# include of every source under src/ against them.
#
# Used twice: included by src/CMakeLists.txt, which checks at configure time and adds a
# build step that checks again whenever a source changes; and as that step's script
# (cmake -DSRC_DIR=... -DLAYERS=... -DSTAMP=... -P layers.cmake).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.21)
endif()

# sarvik_check_layers(SRC_DIR LAYERS): LAYERS from the bottom up, separated by commas,
# the folders of one layer by "+" (core,data,link,gateway+mail,...). Stops with every
# include that runs up.
function(sarvik_check_layers src_dir layers)
  string(REPLACE "," ";" layers "${layers}")
  set(every "")
  foreach(layer IN LISTS layers)
    string(REPLACE "+" ";" folders "${layer}")
    list(APPEND every ${folders})
  endforeach()

  set(below "")
  set(faults "")
  foreach(layer IN LISTS layers)
    string(REPLACE "+" ";" folders "${layer}")
    foreach(folder IN LISTS folders)
      set(allowed ${below} ${folder})
      list(JOIN allowed ", " allowed_text)
      file(GLOB_RECURSE files "${src_dir}/${folder}/*.h" "${src_dir}/${folder}/*.cpp")
      foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][A-Za-z0-9_]+/")
        foreach(line IN LISTS includes)
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([A-Za-z0-9_]+)/.*" "\\1"
                 included "${line}")
          if(included IN_LIST every AND NOT included IN_LIST allowed)
            file(RELATIVE_PATH name "${src_dir}" "${file}")
            string(STRIP "${line}" line)
            list(APPEND faults "  src/${name}: ${line} (${folder} may include ${allowed_text})")
          endif()
        endforeach()
      endforeach()
    endforeach()
    list(APPEND below ${folders})
  endforeach()

  if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "Includes that run up the layers (src/CMakeLists.txt):\n${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sarvik_check_layers("${SRC_DIR}" "${LAYERS}")
  file(TOUCH "${STAMP}")
endif()
