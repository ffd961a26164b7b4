# Links every object of each layer's archive with the archives of the layers below it and no others, so
# that a call into a higher layer, or into one beside it, is an undefined reference and fails the build.
#   moxel_check_layer_links(TABLE <allowed-includes.txt> ARCHIVES <folder>=<archive target> ...)
# A table line "<folder> <folder>" (or "pending <folder> <folder>") lets the first folder's archive use the
# second's, and what the second's may use; "<folder> <folder> headers" allows the include only, and lets the
# first compile sources of the second in. Folders of one archive share it. The libraries from outside the
# tree that the archives link (Boost, TinyXML, ...) are linked as well; an archive of the tree is linked
# only where the table allows it, however the archives name it (PUBLIC or PRIVATE, or through a target that
# brings it, such as an umbrella target).
# An archive whose declared links, as CMake resolves them, bring an archive the table does not let it use
# fails its check too, whether or not it calls into it. What the objects define and use is checked as well,
# however they came in: the archive must not define what the archive of a layer it may not use defines (it
# holds that layer's objects), and its program must not hold what only such layers define.
# One program per archive, "<archive>_uses_only_lower_layers", and the check of its symbols,
# "<archive>_resolves_only_lower_layers", built with the rest; the lists of what each archive defines are
# made by "layer_symbol_lists" alone, however many checks read them.

set(_moxel_layer_links_dir ${CMAKE_CURRENT_LIST_DIR})

function(moxel_check_layer_links)
    cmake_parse_arguments(ARG "" "TABLE" "ARCHIVES" ${ARGN})
    set(archives)
    foreach(pair ${ARG_ARCHIVES})
        string(REPLACE "=" ";" parts "${pair}")
        list(GET parts 0 folder)
        list(GET parts 1 archive)
        set("archive_of_${folder}" ${archive})
        list(APPEND archives ${archive})
    endforeach()
    list(REMOVE_DUPLICATES archives)

    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_TABLE})
    file(STRINGS ${ARG_TABLE} table_lines)
    foreach(line ${table_lines})
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(STRIP "${line}" line)
        if(line STREQUAL "")
            continue()
        endif()
        string(REGEX REPLACE "^pending[ \t]+" "" line "${line}")
        string(REGEX REPLACE "[ \t]+" ";" words "${line}")
        list(GET words 0 from)
        list(GET words 1 to)
        if(NOT DEFINED "archive_of_${from}" OR NOT DEFINED "archive_of_${to}")
            continue()
        endif()
        set(user ${archive_of_${from}})
        set(used ${archive_of_${to}})
        if(user STREQUAL used)
            continue()
        endif()
        # The one compiles sources of the other in and links none of it.
        if(line MATCHES "[ \t]headers$")
            list(APPEND "compiled_in_${user}" ${used})
            list(APPEND "compiled_in_${used}" ${user})
        else()
            list(APPEND "below_${user}" ${used})
        endif()
    endforeach()

    # Below a layer are the layers it may use and, in turn, those they may use.
    foreach(archive ${archives})
        set(closure ${below_${archive}})
        set(unvisited ${closure})
        while(unvisited)
            list(POP_FRONT unvisited used)
            foreach(next ${below_${used}})
                if(NOT next IN_LIST closure)
                    list(APPEND closure ${next})
                    list(APPEND unvisited ${next})
                endif()
            endforeach()
        endwhile()
        set("all_below_${archive}" ${closure})
    endforeach()

    # The lists have one owner, in a directory of its own (tools/layers/symbol-lists); the checks that read
    # them wait for it.
    set(_moxel_listed_archives ${archives})
    add_subdirectory(${_moxel_layer_links_dir}/symbol-lists ${CMAKE_CURRENT_BINARY_DIR}/layer-links)
    set(all_defined)
    foreach(archive ${archives})
        list(APPEND all_defined ${CMAKE_CURRENT_BINARY_DIR}/layer-links/${archive}.defined)
    endforeach()

    set(main ${CMAKE_CURRENT_BINARY_DIR}/layer-links-main.cpp)
    file(CONFIGURE OUTPUT ${main} CONTENT "int main() {\n    return 0;\n}\n")
    foreach(archive ${archives})
        set(check ${archive}_uses_only_lower_layers)
        add_executable(${check} ${main})
        _moxel_refuse_links_upward(${archive} ${check} ${main} "${archives}" "${all_below_${archive}}")

        # The archives below and the tree's other archives they bring (the text loaders) resolve in any
        # order; the libraries from outside the tree come after them.
        set(declared)
        foreach(used ${archive} ${all_below_${archive}})
            _moxel_declared_links(${used} links)
            list(APPEND declared ${links})
        endforeach()
        _moxel_links_brought(brought "${archives}" ${declared})
        set(group ${all_below_${archive}} ${brought_tree})
        set(group_files)
        foreach(used ${group})
            list(APPEND group_files $<TARGET_FILE:${used}>)
        endforeach()
        target_link_libraries(${check} PRIVATE -Wl,--whole-archive $<TARGET_FILE:${archive}> -Wl,--no-whole-archive
                              -Wl,--start-group ${group_files} -Wl,--end-group ${brought_outside})
        add_dependencies(${check} ${archive} ${group})
        _moxel_refuse_symbols_upward(${archive} ${check} "${archives}" "${all_below_${archive}}"
                                     "${compiled_in_${archive}}" "${all_defined}")
    endforeach()
endfunction()

# "<archive>_resolves_only_lower_layers" reads the symbols of the archive's check program against what
# every layer's archive defines (tools/layers/refuse-symbols); it runs again when the program or what any
# layer defines changes.
function(_moxel_refuse_symbols_upward archive check archives allowed compiled_in all_defined)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/layer-links)
    set(lines)
    foreach(other ${archives})
        if(other STREQUAL archive)
            continue()
        elseif(other IN_LIST allowed)
            set(relation usable)
        elseif(other IN_LIST compiled_in)
            set(relation compiled-in)
        else()
            set(relation refused)
        endif()
        string(APPEND lines "${other} ${relation} ${dir}/${other}.defined\n")
    endforeach()
    set(list ${dir}/${archive}.layers)
    file(CONFIGURE OUTPUT ${list} CONTENT "${lines}")
    set(stamp ${dir}/${archive}.resolved)
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${_moxel_layer_links_dir}/refuse-symbols ${archive} $<TARGET_FILE:${check}>
                               ${CMAKE_NM} ${dir}/${archive}.defined ${list} ${stamp}
                       DEPENDS ${check} ${all_defined} ${list} ${_moxel_layer_links_dir}/refuse-symbols
                       COMMENT "Checking the symbols of ${check}" VERBATIM)
    add_custom_target(${archive}_resolves_only_lower_layers ALL DEPENDS ${stamp})
    add_dependencies(${archive}_resolves_only_lower_layers layer_symbol_lists)
endfunction()

# What the target links, PUBLIC, PRIVATE or INTERFACE (a private link counts as linked).
function(_moxel_declared_links target out)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(named ${target} ${property})
        if(NOT named)
            continue()
        endif()
        foreach(link ${named})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            list(APPEND links ${link})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES links)
    set(${out} ${links} PARENT_SCOPE)
endfunction()

# What the links bring, each followed through the tree's targets that are not a layer's archive (an
# umbrella target of the whole tree, the text loaders): the layers' archives into <prefix>_layers, the
# tree's other archives into <prefix>_tree, and the libraries from outside the tree into <prefix>_outside.
function(_moxel_links_brought prefix archives)
    set(layers)
    set(tree)
    set(outside)
    set(seen)
    set(unvisited ${ARGN})
    while(unvisited)
        list(POP_FRONT unvisited link)
        # A library linked PRIVATE to an archive is still linked with what uses it.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(link IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${link})
        if(link IN_LIST archives)
            list(APPEND layers ${link})
            continue()
        endif()
        set(of_tree FALSE)
        if(TARGET ${link})
            get_target_property(imported ${link} IMPORTED)
            if(NOT imported)
                set(of_tree TRUE)
            endif()
        endif()
        if(NOT of_tree)
            list(APPEND outside ${link})
            continue()
        endif()
        get_target_property(type ${link} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
            list(APPEND tree ${link})
        endif()
        get_target_property(next ${link} INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND unvisited ${next})
        endif()
    endwhile()
    set(${prefix}_layers ${layers} PARENT_SCOPE)
    set(${prefix}_tree ${tree} PARENT_SCOPE)
    set(${prefix}_outside ${outside} PARENT_SCOPE)
endfunction()

# A probe that links the archive as its declared links bring what it needs, resolved by CMake (generator
# expressions, imported targets and all), fails to link, naming each one, where the link command holds a
# layer's archive the table does not let it use, or its objects; the archive's check depends on it.
function(_moxel_refuse_links_upward archive check main archives allowed)
    set(refused ${archives})
    list(REMOVE_ITEM refused ${archive} ${allowed})
    set(lines)
    foreach(other ${refused})
        string(APPEND lines "${other} $<TARGET_FILE:${other}>\n")
        string(APPEND lines "$<$<BOOL:$<TARGET_OBJECTS:${other}>>:${other} $<JOIN:$<TARGET_OBJECTS:${other}>,\n${other} >\n>")
    endforeach()
    set(list ${CMAKE_CURRENT_BINARY_DIR}/layer-links/${archive}.refused)
    file(GENERATE OUTPUT ${list} CONTENT "${lines}")
    set(probe ${archive}_declares_only_lower_layers)
    add_executable(${probe} ${main})
    target_link_libraries(${probe} PRIVATE ${archive})
    set_target_properties(${probe} PROPERTIES CXX_LINKER_LAUNCHER
                          "${_moxel_layer_links_dir}/refuse-links;${archive};${list};--")
    add_dependencies(${check} ${probe})
endfunction()
