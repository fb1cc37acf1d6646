"""Reading the head of an HTTP response, for the tests' page client and their WebSocket client."""


def read_response_head(sock, during):
    """(the head's bytes, status line, headers with lower-case names, the bytes received after
    the head) of the response arriving on sock. Raises ConnectionError, naming `during`, when the
    connection closes before the head is whole."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError(f"closed {during}: {data!r}")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    status, *fields = head.decode("latin-1").split("\r\n")
    headers = {name.strip().lower(): value.strip()
               for name, _, value in (field.partition(":") for field in fields)}
    return head, status, headers, rest
