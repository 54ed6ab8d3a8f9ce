from .manga_translator import *  # noqa: F401,F403
from .config import Config  # noqa: F401
