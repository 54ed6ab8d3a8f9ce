"""The stand-in's configuration: keeps what it is given, like the engine's model of it."""


class Config:
    def __init__(self, values):
        self.values = values

    @classmethod
    def model_validate(cls, values):
        if not isinstance(values, dict):
            raise ValueError("config must be an object")
        return cls(values)
