# Shared target settings: warnings for our own code only (generated code gets none), include
# paths that follow the link graph, and one test executable per module.

function(zorvan_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual)
    if(ZORVAN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(ZORVAN_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# Headers are included by their path from the source root ("app/utils/logger.h"), but a target
# sees only the headers of itself and of the targets it links: each target gets a folder in the
# build tree that mirrors its own headers as links, and that folder is its include path.
# A target's headers are those in the folders of its sources (and its own folder). A header whose
# .cpp another target compiles belongs to that target; header-only files belong to every target
# of their folder.
# zorvan_headers(target PUBLIC|PRIVATE|INTERFACE)
function(zorvan_headers target scope)
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
        set(sources)
    endif()
    set(own_sources)
    set(folders "${CMAKE_CURRENT_SOURCE_DIR}")
    foreach(source IN LISTS sources)
        get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND own_sources "${absolute}")
        get_filename_component(folder "${absolute}" DIRECTORY)
        string(FIND "${folder}" "${CMAKE_SOURCE_DIR}/" inside)
        if(inside EQUAL 0)
            list(APPEND folders "${folder}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
        foreach(header IN LISTS headers)
            get_filename_component(name "${header}" NAME_WE)
            set(paired "${folder}/${name}.cpp")
            if(EXISTS "${paired}" AND NOT paired IN_LIST own_sources)
                continue()
            endif()
            file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${header}")
            get_filename_component(link_folder "${root}/${relative}" DIRECTORY)
            file(MAKE_DIRECTORY "${link_folder}")
            file(CREATE_LINK "${header}" "${root}/${relative}" SYMBOLIC)
        endforeach()
    endforeach()
    target_include_directories(${target} ${scope} "${root}")
endfunction()

# zorvan_hidden_symbols(target): a shared library or module exports only what its code marks
# for its users (or what its version script lists); the rest binds inside it, which keeps the
# dynamic linker's work at start-up small.
function(zorvan_hidden_symbols target)
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zorvan_version_script(target map): the target exports exactly the symbols the map lists.
function(zorvan_version_script target map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()

# zorvan_library(name [SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(zorvan_library name)
    cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    zorvan_headers(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    zorvan_warnings(${name})
endfunction()

# zorvan_executable(name SOURCES ... [LIBS ...]): a program of our own; it sees its folder's
# headers and those of the libraries it links.
function(zorvan_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    zorvan_headers(${name} PRIVATE)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    zorvan_warnings(${name})
endfunction()

# Test code sees every test helper below tests/ (they are shared between suites) but product
# headers only through the libraries it links.
function(zorvan_test_sources target)
    set(root "${CMAKE_BINARY_DIR}/include/zorvan_tests")
    if(NOT EXISTS "${root}/tests")
        file(MAKE_DIRECTORY "${root}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/tests" "${root}/tests" SYMBOLIC)
    endif()
    target_include_directories(${target} PRIVATE "${root}")
endfunction()

# zorvan_test_timeout(seconds result): a test program's limit in this build. The sanitizer build's
# programs run several times slower (their tests stretch their own waits by ZORVAN_TEST_TIME_SCALE),
# so a whole program gets twice the time: on two cores the update tests outran the normal limit.
function(zorvan_test_timeout seconds result)
    if(ZORVAN_SANITIZE)
        math(EXPR seconds "${seconds} * 2")
    endif()
    set(${result} ${seconds} PARENT_SCOPE)
endfunction()

# zorvan_test(name SOURCES ... LIBS ... [ENV ...] [TIMEOUT seconds])
# Each test process runs with a private HOME and XDG folders (set up by the shared test main).
function(zorvan_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zorvan_test_main ${ARG_LIBS})
    zorvan_test_sources(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    zorvan_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    zorvan_test_timeout(${ARG_TIMEOUT} ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;ZORVAN_BUNDLE_DIR=${ZORVAN_BUNDLE_DIR};ZORVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENV}")
    zorvan_test_leak_stacks(${name} ${name})
endfunction()

# zorvan_test_apart(test [TIMEOUT seconds] FILTERS pattern...): each gtest pattern of `test`'s program runs as a
# test of its own, named `test` and the pattern's index, which ctest starts first, beside the
# rest; `test` itself leaves them out. For loops long enough to hold up a whole program's run.
function(zorvan_test_apart test)
    cmake_parse_arguments(ARG "" "TIMEOUT" "FILTERS" ${ARGN})
    get_test_property(${test} ENVIRONMENT environment)
    get_test_property(${test} ENVIRONMENT_MODIFICATION modification)
    if(ARG_TIMEOUT)
        zorvan_test_timeout(${ARG_TIMEOUT} timeout)
    else()
        get_test_property(${test} TIMEOUT timeout)
    endif()
    set(index 0)
    foreach(pattern IN LISTS ARG_FILTERS)
        math(EXPR index "${index} + 1")
        add_test(NAME ${test}_apart${index} COMMAND ${test} "--gtest_filter=${pattern}")
        set_tests_properties(${test}_apart${index} PROPERTIES ENVIRONMENT "${environment}"
            TIMEOUT ${timeout} COST 1000)
        if(modification)
            set_tests_properties(${test}_apart${index} PROPERTIES ENVIRONMENT_MODIFICATION "${modification}")
        endif()
    endforeach()
    list(JOIN ARG_FILTERS ":" excluded)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${excluded}")
endfunction()

# zorvan_test_leak_stacks(test target): in the sanitizer build, a test whose program links gRPC
# records allocation stacks with the full unwinder, eight frames deep: OpenSSL's per-thread state
# on gRPC's threads is suppressed by the functions that allocate it (scripts/lsan.supp), and the
# frame-pointer unwinder stops inside OpenSSL before reaching them.
function(zorvan_test_leak_stacks test target)
    if(ZORVAN_SANITIZE)
        zorvan_links_grpc(${target} grpc)
        if(grpc)
            zorvan_test_asan_options(${test} fast_unwind_on_malloc=0 malloc_context_size=8)
        endif()
    endif()
endfunction()

# zorvan_links_grpc(target result): whether the target links gRPC, itself or through the
# libraries it links.
function(zorvan_links_grpc target result)
    set(pending ${target})
    set(seen)
    set(found OFF)
    list(LENGTH pending left)
    while(left GREATER 0)
        list(POP_FRONT pending current)
        list(LENGTH pending left)
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL "gRPC::grpc++")
            set(found ON)
            break()
        endif()
        if(TARGET ${current})
            get_target_property(imported ${current} IMPORTED)
            if(NOT imported)
                get_target_property(libs ${current} LINK_LIBRARIES)
                get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
                foreach(lib IN LISTS libs interface)
                    if(lib)
                        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
                        list(APPEND pending "${lib}")
                    endif()
                endforeach()
                list(LENGTH pending left)
            endif()
        endif()
    endwhile()
    set(${result} ${found} PARENT_SCOPE)
endfunction()

# zorvan_test_asan_options(test option...) appends AddressSanitizer options to one test's in the
# sanitizer build (after those scripts/test sets); each call says why.
function(zorvan_test_asan_options test)
    if(ZORVAN_SANITIZE)
        list(JOIN ARGN ":" options)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
            "ASAN_OPTIONS=string_append::${options}")
    endif()
endfunction()
