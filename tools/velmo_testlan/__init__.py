"""The test LAN and its clients, shared by the end-to-end tests, the benchmarks and the demo.

    lan          TestLan: network namespaces joined by a bridge, simulated controllers
                 (tools/controller_sim.py) and the service inside them, removed at the end
    service      the built service in a TestLan: starting it, ServiceLanCase (a test class whose
                 cases share one LAN and service), HTTP from inside the LAN, the list page's
                 fixed pieces
    wsclient     a browser's side of the console WebSocket, byte-exact
    http_head    reading an HTTP response head
    transcript   the golden login transcript (tests/golden/login/)

Put this folder's parent (tools/) on PYTHONPATH and import the modules by name, e.g.
`from velmo_testlan.lan import TestLan`. Importing the package itself loads none of them.
"""
