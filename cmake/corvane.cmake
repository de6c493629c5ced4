# corvane_library(NAME SOURCES... [DEPS ...]): one static library per subsystem
# folder, namespaced corvane_<NAME>, with src/ as the include root.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(corvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# corvane_test(NAME SOURCES... [DEPS ...] [LABELS ...]): a GoogleTest binary
# registered with CTest, test by test.
include(GoogleTest)
find_package(GTest REQUIRED)
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# corvane_bench(NAME SOURCES... [DEPS ...]): a Google Benchmark binary with
# src/ and bench/ as include roots. Built by default so benchmarks keep
# compiling; run by `make bench`, never by CTest.
find_package(benchmark REQUIRED)
function(corvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# corvane_embed(OUT_VAR INPUT file HEADER include NAMESPACE ns FUNCTION name):
# compiles a resource file into a function returning its bytes; OUT_VAR gets
# the generated source to add to a library. Editing the file regenerates it.
function(corvane_embed out_var)
  cmake_parse_arguments(ARG "" "INPUT;HEADER;NAMESPACE;FUNCTION" "" ${ARGN})
  get_filename_component(input_name "${ARG_INPUT}" NAME_WE)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${input_name}_embedded.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${generated}
            -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
            -P ${script}
    DEPENDS ${ARG_INPUT} ${script}
    COMMENT "Embedding ${input_name}"
    VERBATIM)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()

# corvane_embed_migrations(OUT_VAR FOLDER dir HEADER include NAMESPACE ns
#                          FUNCTION name): compiles every dir/*.sql in and
# defines `std::span<const sql::MigrationFile> ns::name()` listing them, for
# sql::OpenStore. OUT_VAR gets the generated sources. Adding a file to the
# folder needs no other change.
function(corvane_embed_migrations out_var)
  cmake_parse_arguments(ARG "" "FOLDER;HEADER;NAMESPACE;FUNCTION" "" ${ARGN})
  file(GLOB scripts CONFIGURE_DEPENDS ${ARG_FOLDER}/*.sql)
  list(SORT scripts)
  set(sources)
  set(declarations "")
  set(entries "")
  foreach(script ${scripts})
    get_filename_component(name "${script}" NAME)
    get_filename_component(stem "${script}" NAME_WE)
    string(MAKE_C_IDENTIFIER "Script_${stem}" function)
    corvane_embed(source INPUT ${script} HEADER ${ARG_HEADER}
                  NAMESPACE ${ARG_NAMESPACE}::migration_files FUNCTION ${function})
    list(APPEND sources ${source})
    string(APPEND declarations "std::string_view ${function}();\n")
    string(APPEND entries "    {\"${name}\", migration_files::${function}},\n")
  endforeach()
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}_listing.cpp)
  string(CONFIGURE [=[// Generated from @ARG_FOLDER@ at configure time; do not edit.
#include "@ARG_HEADER@"

#include <iterator>
#include <string_view>

namespace @ARG_NAMESPACE@ {
namespace migration_files {
@declarations@}  // namespace migration_files

std::span<const sql::MigrationFile> @ARG_FUNCTION@() {
  static constexpr sql::MigrationFile kFiles[] = {
@entries@    {"", nullptr}};
  // The last entry only keeps the array non-empty.
  return std::span<const sql::MigrationFile>(kFiles, std::size(kFiles) - 1);
}

}  // namespace @ARG_NAMESPACE@
]=] content @ONLY)
  file(CONFIGURE OUTPUT ${listing} CONTENT "${content}")
  list(APPEND sources ${listing})
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
