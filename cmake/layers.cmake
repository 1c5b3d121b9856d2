# velmora_layer(<target> FOLDER <folder under src> [HEADERS_ONLY_AT_TOP] [EXCLUDE <entries>...] [DEPENDS <targets>...])
#
# A static library of the .cpp files under src/<folder> (without the excluded files or subfolders). Its headers are
# reached as "<folder>/<name>.hpp" through an include root of its own in the build tree, which holds a link to that
# folder and nothing else: a library sees only its own headers and those of the libraries it depends on. With
# HEADERS_ONLY_AT_TOP the root links the folder's own headers one by one, not its subfolders (the platform interface,
# whose gtk/ subfolder is a library of its own).
function(velmora_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 layer "HEADERS_ONLY_AT_TOP" "FOLDER" "EXCLUDE;DEPENDS")
    set(folder ${CMAKE_SOURCE_DIR}/src/${layer_FOLDER})
    if(layer_HEADERS_ONLY_AT_TOP)
        file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    else()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    endif()
    foreach(excluded ${layer_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "^${folder}/${excluded}(/|$)")
    endforeach()
    add_library(${target} STATIC ${sources})

    set(root ${CMAKE_BINARY_DIR}/layers/${target})
    get_filename_component(link ${root}/${layer_FOLDER} ABSOLUTE)
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(layer_HEADERS_ONLY_AT_TOP)
        file(MAKE_DIRECTORY ${link})
        file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.hpp)
        foreach(header ${headers})
            get_filename_component(name ${header} NAME)
            file(CREATE_LINK ${header} ${link}/${name} SYMBOLIC)
        endforeach()
    else()
        file(CREATE_LINK ${folder} ${link} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${layer_DEPENDS})
endfunction()
