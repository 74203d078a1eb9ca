function vtfmu_gateway_ready()
  % Builds the MEX gateway from vtfmu_gateway.c on first use: into this
  % folder when it may be written, else into a folder of the user's that is
  % then added to the path. A gateway already on the path (a prebuilt one)
  % is used as it is.
  persistent ready
  if ~isempty(ready)
    return;
  end
  here = fileparts(mfilename('fullpath'));
  source = fullfile(here, 'vtfmu_gateway.c');
  local = fullfile(here, ['vtfmu_gateway.', mexext()]);
  if isFresh(local, source) || (~exist(local, 'file') && exist('vtfmu_gateway', 'file') == 3)
    ready = true;
    return;
  end

  target = here;
  if ~isWritable(here)
    target = userFolder();
    built = fullfile(target, ['vtfmu_gateway.', mexext()]);
    if isFresh(built, source)
      addpath(target);
      ready = true;
      return;
    end
  end
  build(source, target);
  if ~strcmp(target, here)
    addpath(target);
  end
  rehash();
  ready = true;
end

function yes = isFresh(mexFile, source)
  m = dir(mexFile);
  s = dir(source);
  yes = ~isempty(m) && (isempty(s) || m(1).datenum >= s(1).datenum);
end

function yes = isWritable(folder)
  probe = fullfile(folder, sprintf('.vtfmu-probe-%d', round(rand() * 1e9)));
  fid = fopen(probe, 'w');
  yes = fid >= 0;
  if yes
    fclose(fid);
    delete(probe);
  end
end

function folder = userFolder()
  if exist('OCTAVE_VERSION', 'builtin')
    base = getenv('XDG_CACHE_HOME');
    if isempty(base)
      base = fullfile(getenv('HOME'), '.cache');
    end
    folder = fullfile(base, 'vtfmu', ['octave-', OCTAVE_VERSION()]);
  else
    folder = fullfile(prefdir(), 'vtfmu');
  end
  if ~exist(folder, 'dir')
    [ok, msg] = mkdir(folder);
    if ~ok
      error('vtfmu:compile', 'cannot make %s for the MEX gateway: %s', folder, msg);
    end
  end
end

function build(source, target)
  libs = {};
  if isunix() && ~ismac()
    libs = {'-ldl'};   % dlopen; a part of the C library itself since glibc 2.34
  end
  if exist('OCTAVE_VERSION', 'builtin')
    compiler = strtrim(mkoctfile('-p', 'CC'));
    program = strtok(compiler);
    [status, ~] = system(sprintf('command -v "%s"', program));
    if status ~= 0
      error('vtfmu:compile', ['the toolbox needs its MEX gateway built once, and no C compiler ', ...
             '("%s") was found. Install one (Debian/Ubuntu: sudo apt-get install liboctave-dev, ', ...
             'which brings gcc) and call vtfmu_simulate again.'], program);
    end
    fprintf('vtfmu: building the MEX gateway into %s (once)\n', target);
    out = fullfile(target, ['vtfmu_gateway.', mexext()]);
    [output, status] = mkoctfile('--mex', '-o', out, source, libs{:});
    if status ~= 0
      error('vtfmu:compile', 'building the MEX gateway with mkoctfile failed:\n%s', output);
    end
  else
    fprintf('vtfmu: building the MEX gateway into %s (once)\n', target);
    try
      mex('-silent', '-outdir', target, source, libs{:});
    catch err
      error('vtfmu:compile', ['building the MEX gateway with mex failed (is a C compiler ', ...
             'set up? run "mex -setup C"):\n%s'], err.message);
    end
  end
end
