# Every third-party dependency is found here once, so subsystems only link targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
qt_standard_project_setup()
