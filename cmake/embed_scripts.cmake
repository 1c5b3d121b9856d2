# Page scripts are real .js files; each becomes a std::string_view constant at build time.
file(GLOB VELMORA_SCRIPT_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/scripts/*.js)
set(VELMORA_SCRIPT_SOURCES "")
set(_gen ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge/scripts)
foreach(js ${VELMORA_SCRIPT_FILES})
    get_filename_component(name ${js} NAME_WE)
    set(out ${_gen}/${name}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${js} -DOUT=${out} -DNAME=${name} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_one.cmake
        DEPENDS ${js} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_one.cmake
        COMMENT "Embedding ${name}.js")
    list(APPEND VELMORA_SCRIPT_SOURCES ${out})
endforeach()
