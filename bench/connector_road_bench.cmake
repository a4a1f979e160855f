# The member BBS's whole road through quorvel-connector and quorvel, beside the same road through OpenSSH.
add_executable(connector_road_bench connector_road_bench.cpp)
target_link_libraries(connector_road_bench PRIVATE hub_store net rlogin test_support)
target_compile_definitions(connector_road_bench PRIVATE QUORVEL_BIN="$<TARGET_FILE:quorvel>" CONNECTOR_BIN="$<TARGET_FILE:quorvel-connector>")
add_dependencies(connector_road_bench quorvel quorvel-connector)
