"""The stand-in's configuration: keeps what it is given, like the engine's model of it, and reads
its sections as attributes (config.render.uppercase); a value it wasn't given reads as None."""


class Section:
    def __init__(self, values):
        self._values = dict(values)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        value = self._values.get(name)
        return Section(value) if isinstance(value, dict) else value


class Config(Section):
    def __init__(self, values):
        super().__init__(values)
        self.values = values

    @classmethod
    def model_validate(cls, values):
        if not isinstance(values, dict):
            raise ValueError("config must be an object")
        return cls(values)
