"""The stand-in's translator base: the exception the engine raises when no key is set."""


class MissingAPIKeyException(Exception):
    pass


class InvalidServerResponse(Exception):
    pass
